/*
 * Maps a partition key to the child table that stores it, for reads and for inserts. A key is
 * first read as a signed 64-bit number (range strategies) or as text (hash and list strategies);
 * partition_number then picks a child index by the spec's strategy, and storage_table_name turns
 * that index into the child's name. route_partition adds the one case where an insert changes the
 * spec: an AutoRange key at or past the last upper bound, while fewer than max_partitions exist,
 * gets a new partition with a range from new_range.
 */
#include "storage/partition.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "catalog/storage_table_name.hpp"
#include "common/overloaded.hpp"
#include "util/hashing.hpp"

namespace vyk {

namespace {

constexpr int64_t kMaxKey = std::numeric_limits<int64_t>::max();

bool holds(const PartitionRange& range, int64_t k) {
    // The second clause lets a range ending at kMaxKey hold kMaxKey itself: {10, kMaxKey} holds
    // kMaxKey although k < upper fails.
    return range.lower <= k && (k < range.upper || (k == kMaxKey && range.upper == kMaxKey));
}

std::optional<uint64_t> covering_range(const std::vector<PartitionRange>& ranges, int64_t k) {
    // The first range holding the key wins, so overlapping ranges route to the lower index.
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (holds(ranges[i], k)) return i;
    }
    return std::nullopt;
}

// With no ranges the bound is 0, so in an empty AutoRange spec keys from 0 up may grow a
// partition.
int64_t last_upper(const std::vector<PartitionRange>& ranges) { return ranges.empty() ? 0 : ranges.back().upper; }

uint64_t last_partition(const PartitionSpec& spec) {
    // A count of 0 answers 0 instead of wrapping to the largest value.
    return spec.partition_count == 0 ? 0 : spec.partition_count - 1;
}

// A key in no range: while the spec may still grow, partition 0 below the
// last upper bound (a key at or past it gets a new partition on insert);
// once the spec is at its maximum, the last partition.
uint64_t auto_range_fallback(const PartitionSpec& spec, const AutoRangeStrategy& strategy, int64_t k) {
    const bool may_grow = spec.partition_count < strategy.max_partitions;
    // With ranges [0,10) and [20,30), 2 partitions of a maximum of 4: key 15 goes to 0, key 35 to
    // partition 1 (an insert adds a partition for it instead); at the maximum, key 15 goes to the
    // last partition.
    return may_grow && k < last_upper(strategy.ranges) ? 0 : last_partition(spec);
}

// The range of whole intervals from `start` that reaches past `k` (k >= start),
// its upper bound saturating at the largest key.
PartitionRange new_range(int64_t start, int64_t interval, int64_t k) {
    // Unsigned subtraction keeps the distance exact even past the int64 range. Start 30, interval
    // 10: key 35 gives distance 5, 1 interval, upper 40; key 40 gives 2 intervals, upper 50, so
    // the range always reaches past k.
    const uint64_t distance = static_cast<uint64_t>(k) - static_cast<uint64_t>(start);
    const uint64_t intervals = distance / static_cast<uint64_t>(interval) + 1;
    // The product can exceed 64 bits, so it is taken in 128 bits and saturated to kMaxKey.
    const __int128 upper = static_cast<__int128>(start) + static_cast<__int128>(interval) * intervals;
    return {start, upper > kMaxKey ? kMaxKey : static_cast<int64_t>(upper)};
}

uint64_t partition_number(const PartitionSpec& spec, const PartitionKey& key) {
    return std::visit(
        Overloaded{
            [&](const RangeStrategy& s) {
                return covering_range(s.ranges, partition_key_to_i64(key)).value_or(last_partition(spec));
            },
            [&](const AutoRangeStrategy& s) {
                const int64_t k = partition_key_to_i64(key);
                return covering_range(s.ranges, k).value_or(auto_range_fallback(spec, s, k));
            },
            [&](const HashStrategy& s) {
                // The max with 1 keeps a partitions count of 0 from dividing by zero.
                return uint64_t{fnv1a_32(partition_key_to_text(key))} % std::max<uint64_t>(s.partitions, 1);
            },
            [&](const ListStrategy& s) {
                const std::string text = partition_key_to_text(key);
                for (size_t i = 0; i < s.lists.size(); ++i) {
                    if (std::find(s.lists[i].begin(), s.lists[i].end(), text) != s.lists[i].end()) return uint64_t{i};
                }
                // A key in no list goes to partition 0.
                return uint64_t{0};
            },
        },
        spec.strategy);
}

int64_t parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Anything other than an optional sign followed by digits gives 0, for example "", "+" or
    // "12a".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{}) return 0;
    // The negative limit is 2^63, so the smallest int64 parses; 0 - magnitude wraps to its
    // two's-complement value.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(kMaxKey);
    if (magnitude > limit) return 0;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int64_t saturate(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 itself does not fit in int64, so values from it upward saturate; -2^63 fits, so only
    // values below it do.
    if (value >= 0x1p63) return kMaxKey;
    if (value < -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t partition_key_to_i64(const PartitionKey& key) {
    return std::visit(Overloaded{
                          [](int64_t k) { return k; },
                          [](double k) { return saturate(k); },
                          [](const std::string& k) { return parse_decimal(k); },
                      },
                      key);
}

std::string partition_key_to_text(const PartitionKey& key) {
    return std::visit(Overloaded{
                          [](int64_t k) { return std::to_string(k); },
                          [](double k) {
                              char buffer[400];  // the longest fixed form of a double is about 330 chars
                              auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, k,
                                                                std::chars_format::fixed);
                              return std::string(buffer, end);
                          },
                          [](const std::string& k) { return k; },
                      },
                      key);
}

std::string partition_for_key(const PartitionSpec& spec, const PartitionKey& key) {
    return storage_table_name(spec.parent, StorageTableKind::Partition, partition_number(spec, key));
}

PartitionRoute route_partition(const PartitionSpec& spec, const PartitionKey& key) {
    const auto* strategy = std::get_if<AutoRangeStrategy>(&spec.strategy);
    if (!strategy) return ExistingPartition{partition_for_key(spec, key)};
    const int64_t k = partition_key_to_i64(key);
    const int64_t last = last_upper(strategy->ranges);
    // Requiring interval > 0 keeps new_range from dividing by zero or stepping backwards.
    const bool grows = !covering_range(strategy->ranges, k) && k >= last && strategy->interval > 0 &&
                       spec.partition_count < strategy->max_partitions;
    if (!grows) return ExistingPartition{partition_for_key(spec, key)};
    // The new child takes the next index, partition_count, and its range starts at the last upper
    // bound.
    return NewPartition{storage_table_name(spec.parent, StorageTableKind::Partition, spec.partition_count),
                        new_range(last, strategy->interval, k)};
}

}  // namespace vyk
