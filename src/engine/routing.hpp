// Partition routing of the database's tables: which storage table a write or
// a read of one key goes to. A table without a PartitionSpec in the
// database's `partition_specs` is its own storage table; the strategies
// themselves live in storage/partition.hpp.
//
// Readers take the read lock of `partition_specs` only for the look-up and
// the routing; an insert that needs a new AutoRange partition takes the
// write lock only to add it and route again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk {

class Database;

// The storage table an insert of a key with text `key_text` writes to. Adds
// the AutoRange partition the key needs, under the write lock of
// `partition_specs`.
std::string route_partition_for_insert(Database& db, std::string_view table, std::string_view key_text);

// The partition of `table` that every write of `key` (raw bytes, read as
// lossy UTF-8) goes to, or none when `table` has no PartitionSpec and is its
// own storage table.
std::optional<std::string> partition_for_write(Database& db, std::string_view table, std::string_view key);

// The storage table every write of `key` (raw bytes, read as lossy UTF-8)
// goes to: inserts, versioned writes and deletes, which all leave an entry
// behind. Routing them alike gives each key one partition for good.
std::string storage_table_for_write(Database& db, std::string_view table, std::string_view key);

// True when `table` has a PartitionSpec, so that its keys may be
// stored in different tables.
bool is_partitioned(const Database& db, std::string_view table);

// The storage table a read of `key` (raw bytes) consults; never adds a
// partition.
std::string storage_table_for_key(const Database& db, std::string_view table, std::string_view key);
}  // namespace vyk
