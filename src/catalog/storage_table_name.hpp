// Storage-table names: how a SQL table's name becomes the names of the
// key-value tables that hold its rows, and back.
//
// A SQL table keeps its rows in storage tables, never under its own name:
// shard n of table t is "{t}__shard_{n}" (n the id of a node of the node
// ring), and partition n of a table with a PartitionSpec is
// "{parent}__p_part_{n}" (the parent the spec records). n is written in
// decimal without leading zeros, so that each name reads back to exactly
// the table and number it was made from.
//
// No SQL table takes a name that holds either marker ("__shard_",
// "__p_part_") anywhere, so a storage table's name holds its marker once.
// Tables named before that rule may hold a marker in their own name too;
// a name is read at its last marker, which is the one its storage tables
// end with. A name that does not end in a marker and a number is no
// storage table's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

enum class StorageTableKind { Shard, Partition };

struct StorageTableName {
    std::string_view table;  // the SQL table, or the partitioned parent
    StorageTableKind kind;
    uint64_t number;  // the shard's node id or the partition number

    bool operator==(const StorageTableName&) const = default;
};

std::string storage_table_name(std::string_view table, StorageTableKind kind, uint64_t number);

// What storage_table_name made `name` from, or nothing when no call makes
// it. The table part views `name`.
std::optional<StorageTableName> parse_storage_table_name(std::string_view name);

// Whether `name` holds a storage-table marker anywhere; no SQL table takes
// such a name.
bool holds_storage_table_marker(std::string_view name);

}  // namespace vyk
