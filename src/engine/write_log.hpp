// The write-ahead-log appends of the key-value write roads. Each write road
// calls one of these before it changes anything in memory; a failed append
// ends the write. A database without a log, or with logging off, appends
// nothing. The logged timestamp is always 0.
#pragma once

#include <span>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

class Database;

Status log_insert(Database& db, std::string_view table, std::string_view key, std::string_view value);
Status log_delete(Database& db, std::string_view table, std::string_view key);

// One record for all rows of a batch, in order; a batch without rows is
// logged too.
Status log_batch(Database& db, std::string_view table, std::span<const KvPair> rows);

}  // namespace vyk
