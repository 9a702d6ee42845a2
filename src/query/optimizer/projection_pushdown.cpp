/*
 * Fills a table scan's column list from the Projection directly above it. optimize hands the plan
 * to record_columns, which gathers the column names of the projection items with collect_columns,
 * sorts and deduplicates them, and then either stores them in the scan's empty list or trims an
 * existing list to the names found.
 */
#include "query/optimizer/projection_pushdown.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "query/optimizer/rewrite.hpp"

namespace vyk {

namespace {

using sql::LogicalExpr;
using sql::LogicalPlan;

// Appends each Column name reached through binary operators, IS [NOT] NULL, function arguments and
// IN lists, in visit order and with repeats; any other node kind adds nothing and is not descended
// into.
void collect_columns(const LogicalExpr& expr, std::vector<std::string>& names) {
    using E = LogicalExpr;
    auto each = [&](const std::vector<LogicalExpr>& list) {
        for (const LogicalExpr& e : list) collect_columns(e, names);
    };
    std::visit(Overloaded{
                   [&](const E::Column& c) { names.push_back(c.name); },
                   [&](const E::BinaryOp& b) {
                       collect_columns(*b.left, names);
                       collect_columns(*b.right, names);
                   },
                   [&](const E::IsNull& n) { collect_columns(*n.operand, names); },
                   [&](const E::IsNotNull& n) { collect_columns(*n.operand, names); },
                   [&](const E::Function& f) { each(f.args); },
                   [&](const E::InList& in) {
                       collect_columns(*in.expr, names);
                       each(in.list);
                   },
                   [](const auto&) {},
               },
               expr.node);
}

LogicalPlan record_columns(LogicalPlan plan) {
    // Inputs go first, so Projection-over-scan pairs deeper in the plan are handled too; joins are
    // not walked through, so scans under a join keep their lists.
    rewrite_inputs(plan, ThroughJoins::No, record_columns);
    auto* projection = plan.as<LogicalPlan::Projection>();
    // A projection with no items leaves the scan's list untouched.
    if (!projection || projection->exprs.empty()) return plan;
    auto* scan = projection->input->as<LogicalPlan::TableScan>();
    if (!scan) return plan;

    std::vector<std::string> names;
    for (const sql::ProjectionItem& item : projection->exprs) collect_columns(item.expr, names);
    // Sorting makes the unique pass and the binary_search below valid; for example, items a + b
    // and a give a, b, a, then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (scan->projection.empty()) {
        scan->projection = std::move(names);
    } else {
        // Keeps the intersection: a scan listing a, c under items naming a, b keeps just a, and if
        // no item names a column the list empties.
        std::erase_if(scan->projection,
                      [&](const std::string& name) { return !std::binary_search(names.begin(), names.end(), name); });
    }
    return plan;
}

}  // namespace

Result<sql::LogicalPlan> ProjectionPushdown::optimize(sql::LogicalPlan plan) const {
    return record_columns(std::move(plan));
}

}  // namespace vyk
