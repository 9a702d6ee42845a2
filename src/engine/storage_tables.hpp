// The names of the tables known to storage.
#pragma once

#include <string>
#include <vector>

#include "engine/error.hpp"

namespace vyk {

class Database;

// The write tier's tables, then those of the primary store and of the
// secondary store when present, each name once, in that order.
Result<std::vector<std::string>> list_storage_tables(const Database& db);

}  // namespace vyk
