/*
 * Replaces each table scan's file list with the table's files of tier kScannedTier; prune rewrites
 * inputs first and walks through joins, so every scan the walk reaches is handled.
 */
#include "query/optimizer/tier_pruning.hpp"

#include "query/optimizer/rewrite.hpp"

namespace vyk {

sql::LogicalPlan TierPruning::prune(sql::LogicalPlan plan) const {
    rewrite_inputs(plan, ThroughJoins::Yes, [this](sql::LogicalPlan input) { return prune(std::move(input)); });
    auto* scan = plan.as<sql::LogicalPlan::TableScan>();
    if (!scan) return plan;
    std::shared_ptr<const TableTierFiles> table;
    // table stays null when the name has no entry; copying the shared pointer out keeps the entry
    // alive after the read callback.
    policies_->read(scan->table_name, [&](const std::shared_ptr<const TableTierFiles>& entry) { table = entry; });
    // Cleared in every case, so a list the scan already had never survives.
    scan->files.clear();
    if (table) {
        table->files->for_each([&](const std::string&, const TierFile& file) {
            if (file.tier == kScannedTier) scan->files.push_back(file.path);
        });
    }
    return plan;
}

Result<sql::LogicalPlan> TierPruning::optimize(sql::LogicalPlan plan) const { return prune(std::move(plan)); }

}  // namespace vyk
