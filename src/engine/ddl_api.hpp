// The schema, index and setting questions and changes that the C interface
// asks of a database, apart from the key-value data paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk {

class Database;

// The names of the tables that have a schema, in the schema map's order.
std::vector<std::string> list_tables(const Database& db);

// True when a table of exactly that name has a schema.
bool table_exists(const Database& db, std::string_view table);

// A new, empty in-memory hash index on (table, column); existing rows are not
// indexed. `IndexAlreadyExists` when the column has one.
Status create_index(Database& db, std::string_view table, std::string_view column);

// `IndexNotFound` when there is no index on (table, column).
Status drop_index(Database& db, std::string_view table, std::string_view column);

bool index_exists(const Database& db, std::string_view table, std::string_view column);

// True when the database carries an encryption setting.
bool is_encrypted(const Database& db);

}  // namespace vyk
