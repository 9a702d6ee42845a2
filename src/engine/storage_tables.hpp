// list_storage_tables: the names of the tables that hold key-value data in
// any tier, whether or not they were ever created through SQL.
#pragma once

#include <string>
#include <vector>

#include "engine/error.hpp"

namespace vyk {

class Database;

// The write tier's tables, then those of the primary store, then those of
// the secondary store when there is one; each name once, at its first place.
Result<std::vector<std::string>> list_storage_tables(const Database& db);

}  // namespace vyk
