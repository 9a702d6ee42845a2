// Partition routing: a table with a PartitionSpec stores its rows in child
// tables "{parent}__p_part_{n}" (n counted from 0,
// catalog/storage_table_name.hpp); every single-key
// operation first replaces the table by the child that holds the key. A table
// without a PartitionSpec is its own storage table.
//
// Routing never fails. The engine routes the key's bytes read as UTF-8 text
// (ill-formed sequences replaced by U+FFFD). Range strategies read that text
// as a signed 64-bit decimal number, anything else counting as 0.
//
// A key in no range goes to the last partition, except that while an
// AutoRange spec is below its maximum count, a key in a gap or below the
// first range goes to partition 0, and an insert of a key at or past the
// last upper bound adds the partition that covers it. Reads route a key
// where an insert put it, but for one case that these rules give: a gap key
// written before its spec reached the maximum stays in partition 0, while
// reads look for it in the last partition from then on. Ranges are
// half-open, but one whose upper bound is the largest 64-bit value also
// holds that value, which no exclusive bound could cover; bounds are
// computed without overflow and saturate there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyk {

// Partition i covers lower <= k < upper.
struct PartitionRange {
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const PartitionRange&) const = default;
};

struct RangeStrategy {
    std::string column;  // stored, not used by routing
    std::vector<PartitionRange> ranges;
};

// Grows by one range of whole intervals beyond the last upper bound for a key
// past it, until `max_partitions` partitions exist.
struct AutoRangeStrategy {
    std::string column;
    int64_t interval = 1;  // positive
    uint64_t max_partitions = 0;
    std::vector<PartitionRange> ranges;
};

struct HashStrategy {
    std::string column;
    uint64_t partitions = 1;  // at least 1
};

// One list of key texts per partition, in partition order.
struct ListStrategy {
    std::string column;
    std::vector<std::vector<std::string>> lists;
};

struct PartitionSpec {
    std::variant<RangeStrategy, AutoRangeStrategy, HashStrategy, ListStrategy> strategy;
    std::string parent;
    uint64_t partition_count = 0;
};

// The value a PartitionSpec routes; the engine always passes Text.
using PartitionKey = std::variant<int64_t, double, std::string>;

// Text: an optional sign and one or more ASCII digits within range, else 0;
// a double is truncated with saturation (NaN gives 0).
int64_t partition_key_to_i64(const PartitionKey& key);

// Int in decimal; a double in the shortest round-trip decimal form without
// exponent; Text unchanged.
std::string partition_key_to_text(const PartitionKey& key);

// Read-side routing: the child that holds `key`; always an existing partition.
std::string partition_for_key(const PartitionSpec& spec, const PartitionKey& key);

struct ExistingPartition {
    std::string name;
};
struct NewPartition {
    std::string name;
    PartitionRange range;
};
using PartitionRoute = std::variant<ExistingPartition, NewPartition>;

// Insert-side routing of one key: the child that holds it, or the AutoRange
// partition to add for it.
PartitionRoute route_partition(const PartitionSpec& spec, const PartitionKey& key);

// Per child table: the number of writes routed to it; the other four numbers
// stay 0.
struct PartitionWriteStats {
    uint64_t writes = 0;
    uint64_t reserved[4] = {0, 0, 0, 0};
};

}  // namespace vyk
