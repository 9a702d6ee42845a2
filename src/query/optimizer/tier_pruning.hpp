// The TierPruning optimizer rule: sets the read-optimized file list of each
// table scan from the table's tier files, the ones of tier kScannedTier in
// the iteration order of the table's file map; a table without an entry
// gets an empty list. It reads the map through a second reference to the
// one that the Database member `table_policies` holds, shard by shard under
// the map's own read locks. Nothing fills that map yet, so every scan leaves
// this rule with an empty file list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "query/optimizer/optimizer_rule.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

// One file of a table's tiers: a read-optimized file and the tier it holds.
struct TierFile {
    std::string path;
    std::uint8_t tier = 0;
};

inline constexpr std::uint8_t kScannedTier = 1;

// A table's tier files, by key.
struct TableTierFiles {
    std::shared_ptr<ShardedMap<TierFile>> files = std::make_shared<ShardedMap<TierFile>>();
};

// Table name to its tier files.
using TablePolicyMap = ShardedMap<std::shared_ptr<const TableTierFiles>>;

class TierPruning final : public OptimizerRule {
public:
    explicit TierPruning(std::shared_ptr<const TablePolicyMap> policies) : policies_(std::move(policies)) {}
    std::string_view rule_name() const override { return "TierPruning"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;

private:
    sql::LogicalPlan prune(sql::LogicalPlan plan) const;

    std::shared_ptr<const TablePolicyMap> policies_;
};

}  // namespace vyk
