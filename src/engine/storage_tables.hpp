// list_storage_tables: the names of the tables that hold key-value data in
// any tier, whether or not they were ever created through SQL.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"

namespace vyk {

class Database;

// The write tier's tables, then those of the primary store and of the
// secondary store when present, each name once, in that order.
Result<std::vector<std::string>> list_storage_tables(const Database& db);

}  // namespace vyk
