/*
 * Builds and parses storage-table names, made of a table name, a kind marker and a decimal number.
 * Parsing picks whichever marker occurs last and requires the rest of the name to be that number
 * in canonical form, so any name that parses rebuilds to itself.
 */
#include "catalog/storage_table_name.hpp"

#include <charconv>

namespace vyk {

namespace {

constexpr std::string_view kShardMarker = "__shard_";
constexpr std::string_view kPartitionMarker = "__p_part_";

std::string_view marker_of(StorageTableKind kind) {
    return kind == StorageTableKind::Shard ? kShardMarker : kPartitionMarker;
}

// The number `digits` writes in decimal without leading zeros.
std::optional<uint64_t> canonical_number(std::string_view digits) {
    // Empty digits and leading zeros fail, so "0" reads as 0 while "07" and "" do not; overflow
    // and trailing non-digits fail through from_chars.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

std::string storage_table_name(std::string_view table, StorageTableKind kind, uint64_t number) {
    std::string name(table);
    name += marker_of(kind);
    name += std::to_string(number);
    return name;
}

std::optional<StorageTableName> parse_storage_table_name(std::string_view name) {
    constexpr size_t absent = std::string_view::npos;
    const size_t shard = name.rfind(kShardMarker);
    const size_t partition = name.rfind(kPartitionMarker);
    StorageTableKind kind;
    size_t at;
    // The later marker wins: "a__shard_1__p_part_2" is partition 2 of "a__shard_1". If the number
    // after the chosen marker does not read, the earlier marker is not tried.
    if (shard != absent && (partition == absent || shard > partition)) {
        kind = StorageTableKind::Shard;
        at = shard;
    } else if (partition != absent) {
        kind = StorageTableKind::Partition;
        at = partition;
    } else {
        return std::nullopt;
    }
    const std::optional<uint64_t> number = canonical_number(name.substr(at + marker_of(kind).size()));
    if (!number) return std::nullopt;
    return StorageTableName{name.substr(0, at), kind, *number};
}

bool holds_storage_table_marker(std::string_view name) {
    return name.find(kShardMarker) != std::string_view::npos || name.find(kPartitionMarker) != std::string_view::npos;
}

}  // namespace vyk
