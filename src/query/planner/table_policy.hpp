// TablePolicy: the storage policy that CREATE TABLE ... WITH (...) gives a
// table: per tier (hot, warm, cold) an optional retention in days and a
// distribution strategy. It is only stored; nothing acts on it.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace vyk::sql {

// Tags in declaration order: PureSharding 0, Replication 1, ErasureCoding 2.
struct DistributionStrategy {
    struct PureSharding {
        bool operator==(const PureSharding&) const = default;
    };
    struct Replication {
        std::uint8_t factor;
        bool operator==(const Replication&) const = default;
    };
    struct ErasureCoding {
        std::uint8_t k;
        std::uint8_t m;
        bool operator==(const ErasureCoding&) const = default;
    };

    std::variant<PureSharding, Replication, ErasureCoding> node;

    bool operator==(const DistributionStrategy&) const = default;
};

struct TierPolicy {
    std::optional<std::uint32_t> retention_days;
    DistributionStrategy strategy;

    bool operator==(const TierPolicy&) const = default;
};

struct TablePolicy {
    TierPolicy hot;
    TierPolicy warm;
    TierPolicy cold;

    // What a policy holds before the statement's options apply: hot 30 days
    // replicated three times, warm 180 days sharded, cold kept for ever in
    // 4+2 erasure coding.
    static TablePolicy defaults() {
        return {{30, {DistributionStrategy::Replication{3}}},
                {180, {DistributionStrategy::PureSharding{}}},
                {std::nullopt, {DistributionStrategy::ErasureCoding{4, 2}}}};
    }

    bool operator==(const TablePolicy&) const = default;
};

}  // namespace vyk::sql
