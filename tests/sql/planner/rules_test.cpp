// The optimizer rules one at a time, over plans built by hand: the cases
// that the SQL pipeline table does not reach.
#include <gtest/gtest.h>

#include <limits>

#include "query/optimizer/constant_folding.hpp"
#include "query/optimizer/distributed_pushdown.hpp"
#include "query/optimizer/predicate_pushdown.hpp"
#include "query/optimizer/projection_pushdown.hpp"
#include "query/optimizer/rule_list.hpp"
#include "query/planner/plan_debug.hpp"
#include "query/planner/text_form.hpp"

namespace vyk {
namespace {

using sql::BinaryOperator;
using sql::LiteralValue;
using sql::LogicalExpr;
using sql::LogicalPlan;
using E = LogicalExpr;

// These helpers spell out the literal width because the folding cases depend on it: two Int32
// literals fold, while the same sum over two Int64 literals, or over one Int32 and one Int64,
// stays as written.
E col(const char* name) { return E::column(name); }
E i32(std::int32_t v) { return E::literal(LiteralValue::int32(v)); }
E i64(std::int64_t v) { return E::literal(LiteralValue::int64(v)); }
E f64(double v) { return E::literal(LiteralValue::float64(v)); }
E boolean(bool v) { return E::literal(LiteralValue::boolean(v)); }
E bin(E l, BinaryOperator op, E r) { return E::binary(std::move(l), op, std::move(r)); }

// A bare scan of `table` has an empty projection and file list, no alias and the given filter, so
// every expected string below reads projection: [], files: [], alias: None.
LogicalPlan scan(const char* table, std::optional<E> filter = std::nullopt) {
    return {LogicalPlan::TableScan{table, {}, {}, std::move(filter), std::nullopt}};
}

// Runs one rule and returns the plan's debug text, or "error: " plus the error's display text, so
// a failing rule shows up as a string mismatch in EXPECT_EQ.
std::string optimized(const OptimizerRule& rule, LogicalPlan plan) {
    Result<LogicalPlan> out = rule.optimize(std::move(plan));
    return out ? debug_string(*out) : "error: " + out.error().display();
}

// Builds the list the way the planner fixture does. push_tier_pruning appends TierPruning after
// the stateless rules, so it is expected last, and the names are compared in list order.
TEST(OptimizerRules, ListInApplicationOrder) {
    OptimizerRules rules = stateless_rules();
    push_tier_pruning(rules, std::make_shared<TablePolicyMap>());
    std::vector<std::string_view> names;
    for (const auto& rule : rules) names.push_back(rule->rule_name());
    EXPECT_EQ(names, (std::vector<std::string_view>{"SubqueryUnnesting", "PredicatePushdown", "ProjectionPushdown",
                                                    "ConstantFolding", "DistributedPushdown", "LimitPushdown",
                                                    "TierPruning"}));
}

TEST(ConstantFolding, FoldsWhatFitsAndLeavesTheRest) {
    using B = BinaryOperator;
    // INT32_MIN divided by -1 would be 2147483648, one past the Int32 maximum, so that case must
    // stay unfolded like the other overflows.
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // Worked cases: -7 / 2 gives -3, so division truncates toward zero; (1 + 2) * 3 gives 9, so
    // inner nodes fold before outer ones; 65536 * 65536 is 4294967296, past the Int32 range, so it
    // stays. Modulo, <=, Float64 division and comparison, Int64 operands, mixed widths, and sums
    // nested in IsNull or Abs are all left as written.
    const struct {
        E expr;
        E folded;
    } cases[] = {
        {bin(i32(2), B::Plus, i32(3)), i32(5)},
        {bin(i32(2), B::Minus, i32(3)), i32(-1)},
        {bin(i32(-7), B::Divide, i32(2)), i32(-3)},
        {bin(bin(i32(1), B::Plus, i32(2)), B::Multiply, i32(3)), i32(9)},
        {bin(i32(1), B::Lt, i32(2)), boolean(true)},
        {bin(i32(1), B::NotEq, i32(1)), boolean(false)},
        {bin(f64(1.5), B::Plus, f64(2.0)), f64(3.5)},
        {bin(boolean(true), B::And, boolean(false)), boolean(false)},
        {bin(boolean(false), B::Or, boolean(true)), boolean(true)},
        // Overflow, division by zero and the forms outside the folding table
        // stay as written.
        {bin(i32(2147483647), B::Plus, i32(1)), bin(i32(2147483647), B::Plus, i32(1))},
        {bin(i32(65536), B::Multiply, i32(65536)), bin(i32(65536), B::Multiply, i32(65536))},
        {bin(i32(min), B::Divide, i32(-1)), bin(i32(min), B::Divide, i32(-1))},
        {bin(i32(7), B::Divide, i32(0)), bin(i32(7), B::Divide, i32(0))},
        {bin(i32(7), B::Modulo, i32(2)), bin(i32(7), B::Modulo, i32(2))},
        {bin(i32(1), B::LtEq, i32(2)), bin(i32(1), B::LtEq, i32(2))},
        {bin(f64(1.0), B::Divide, f64(2.0)), bin(f64(1.0), B::Divide, f64(2.0))},
        {bin(f64(1.0), B::Lt, f64(2.0)), bin(f64(1.0), B::Lt, f64(2.0))},
        {bin(i64(1), B::Plus, i64(2)), bin(i64(1), B::Plus, i64(2))},
        {bin(i32(1), B::Plus, i64(2)), bin(i32(1), B::Plus, i64(2))},
        {E{E::IsNull{bin(i32(1), B::Plus, i32(1))}}, E{E::IsNull{bin(i32(1), B::Plus, i32(1))}}},
        {E{E::ScalarFunc{sql::ScalarFunction::Abs, {bin(i32(1), B::Plus, i32(1))}}},
         E{E::ScalarFunc{sql::ScalarFunction::Abs, {bin(i32(1), B::Plus, i32(1))}}}},
    };
    // Both sides go through text_form, so the check compares printed forms, and the streamed input
    // names the failing case.
    for (const auto& c : cases) EXPECT_EQ(text_form(fold_constants(c.expr)), text_form(c.folded)) << text_form(c.expr);
}

TEST(ConstantFolding, FilterFoldedToFalseStays) {
    // 1 > 2 folds to false, and the expected output still has the Filter node over the scan, now
    // with a literal false predicate.
    LogicalPlan plan{LogicalPlan::Filter{sql::boxed(scan("t")), bin(i32(1), BinaryOperator::Gt, i32(2))}};
    EXPECT_EQ(optimized(ConstantFolding(), std::move(plan)),
              "Filter { predicate: Literal(Boolean(false)), input: TableScan { table_name: \"t\", projection: [], "
              "files: [], filter: None, alias: None } }");
}

TEST(PredicatePushdown, AndsOntoAnExistingScanFilter) {
    // The scan already filters on a > 1. The pushed predicate is joined with And, with the
    // existing filter on the left and the pushed one on the right, and the Filter node disappears.
    LogicalPlan plan{LogicalPlan::Filter{sql::boxed(scan("t", bin(col("a"), BinaryOperator::Gt, i32(1)))),
                                         bin(col("b"), BinaryOperator::Lt, i32(2))}};
    EXPECT_EQ(optimized(PredicatePushdown(), std::move(plan)),
              "TableScan { table_name: \"t\", projection: [], files: [], filter: Some(BinaryOp { left: BinaryOp { "
              "left: Column(\"a\"), op: Gt, right: Literal(Int32(1)) }, op: And, right: BinaryOp { left: "
              "Column(\"b\"), op: Lt, right: Literal(Int32(2)) } }), alias: None }");
}

// A filter over a projection moves below it only when it reads projected
// expressions that can move; the others stay above.
TEST(PredicatePushdown, ThroughAProjectionOnlyWhenTheReadExpressionsMove) {
    // Builds Filter over Projection over scan t, where the projection exposes c as a + 1 and n as
    // UPPER(name).
    auto over_projection = [](E predicate) {
        std::vector<sql::ProjectionItem> items;
        items.push_back({bin(col("a"), BinaryOperator::Plus, i32(1)), "c"});
        items.push_back({E{E::ScalarFunc{sql::ScalarFunction::Upper, {col("name")}}}, "n"});
        LogicalPlan projection{LogicalPlan::Projection{sql::boxed(scan("t")), std::move(items)}};
        return LogicalPlan{LogicalPlan::Filter{sql::boxed(std::move(projection)), std::move(predicate)}};
    };
    const std::string items =
        "exprs: [(BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }, Some(\"c\")), "
        "(ScalarFunc { func: Upper, args: [Column(\"name\")] }, Some(\"n\"))]";
    // The predicate names C while the item is c, and it still moves. The scan's filter becomes (a
    // + 1) > 5: the alias is replaced by the expression it stands for, and the Filter node is
    // gone.
    EXPECT_EQ(optimized(PredicatePushdown(), over_projection(bin(col("C"), BinaryOperator::Gt, i32(5)))),
              "Projection { " + items +
                  ", input: TableScan { table_name: \"t\", projection: [], files: [], filter: Some(BinaryOp { left: "
                  "BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }, op: Gt, right: "
                  "Literal(Int32(5)) }), alias: None } }");
    // Each of these stays above the projection unchanged. The first reads n, the UPPER(name) item.
    // The second reads a, which the projection does not output. The third wraps c in a function
    // call.
    for (E predicate : {bin(col("n"), BinaryOperator::Eq, E::literal(LiteralValue::utf8("X"))),
                        bin(col("a"), BinaryOperator::Gt, i32(5)),
                        E{E::ScalarFunc{sql::ScalarFunction::Abs, {col("c")}}}}) {
        // The expected text embeds the printer's own form of the predicate, so the check is only
        // about where the Filter ends up.
        const std::string text = text_form(predicate);
        EXPECT_EQ(optimized(PredicatePushdown(), over_projection(predicate)),
                  "Filter { predicate: " + text + ", input: Projection { " + items +
                      ", input: TableScan { table_name: \"t\", projection: [], files: [], filter: None, alias: None "
                      "} } }");
    }
}

TEST(ProjectionPushdown, KeepsOnlyNamedColumnsOfAnEarlierList) {
    LogicalPlan input = scan("t");
    // The scan already carries z, b, a. The expected result is b, a: the columns the InList reads
    // as its tested value and its first list item.
    input.as<LogicalPlan::TableScan>()->projection = {"z", "b", "a"};
    std::vector<sql::ProjectionItem> items;
    items.push_back({E{E::InList{col("b"), {col("a"), i32(1)}, false}}, std::nullopt});
    items.push_back({E{E::ScalarFunc{sql::ScalarFunction::Upper, {col("z")}}}, std::nullopt});
    LogicalPlan plan{LogicalPlan::Projection{sql::boxed(std::move(input)), std::move(items)}};
    Result<LogicalPlan> out = ProjectionPushdown().optimize(std::move(plan));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->as<LogicalPlan::Projection>()->input->as<LogicalPlan::TableScan>()->projection,
              (std::vector<std::string>{"b", "a"}));
}

TEST(DistributedPushdown, SplitsOnceAndRecursesThroughJoins) {
    // A single-mode Sum(b) named s, grouped by a, for the rule to split.
    auto aggregate = [](LogicalPlan input) {
        return LogicalPlan{LogicalPlan::Aggregate{sql::boxed(std::move(input)), {col("a")},
                                                  {{sql::AggregateFunction::Sum, col("b"), "s"}}, sql::AggregateMode::Single}};
    };
    // The aggregate sits on the join's right side, so reaching it needs the rule to descend into
    // join inputs.
    LogicalPlan plan{LogicalPlan::Join{sql::boxed(scan("t")), sql::boxed(aggregate(scan("u"))),
                                       bin(col("a"), BinaryOperator::Eq, col("a")), sql::JoinType::Inner}};
    DistributedPushdown rule;
    Result<LogicalPlan> once = rule.optimize(std::move(plan));
    ASSERT_TRUE(once);
    const std::string text = debug_string(*once);
    // Running the rule again on its own output must leave the debug text unchanged. A second split
    // would stack another Partial and Final pair over the first.
    Result<LogicalPlan> twice = rule.optimize(*std::move(once));
    ASSERT_TRUE(twice);
    EXPECT_EQ(debug_string(*twice), text);
    // The right side is now Final over Partial over the scan, and the partial keeps the alias s of
    // the original aggregate.
    const auto* final_aggregate = twice->as<LogicalPlan::Join>()->right->as<LogicalPlan::Aggregate>();
    ASSERT_NE(final_aggregate, nullptr);
    EXPECT_EQ(final_aggregate->mode, sql::AggregateMode::Final);
    const auto* partial = final_aggregate->input->as<LogicalPlan::Aggregate>();
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->mode, sql::AggregateMode::Partial);
    EXPECT_EQ(partial->aggregates[0].alias, "s");
    EXPECT_TRUE(partial->input->as<LogicalPlan::TableScan>());
}

TEST(TierPruning, ListsTheScannedTierFilesOfEachTable) {
    auto policies = std::make_shared<TablePolicyMap>();
    auto tiers = std::make_shared<TableTierFiles>();
    // t has two files under different tiers. Only the path registered under kScannedTier is
    // expected on the scan, not the one under tier 2.
    tiers->files->insert("k1", {"/data/t/1.parquet", kScannedTier});
    tiers->files->insert("k2", {"/data/t/2.parquet", 2});
    policies->insert("t", tiers);
    TierPruning rule(policies);

    LogicalPlan other = scan("u");
    // u has no entry in the policy map, and its preset file list is expected to come back empty
    // after the rule runs.
    other.as<LogicalPlan::TableScan>()->files = {"stale.parquet"};
    LogicalPlan plan{LogicalPlan::Join{sql::boxed(scan("t")), sql::boxed(std::move(other)),
                                       bin(col("a"), BinaryOperator::Eq, col("id")), sql::JoinType::Inner}};
    Result<LogicalPlan> out = rule.optimize(std::move(plan));
    ASSERT_TRUE(out);
    const auto* join = out->as<LogicalPlan::Join>();
    EXPECT_EQ(join->left->as<LogicalPlan::TableScan>()->files, std::vector<std::string>{"/data/t/1.parquet"});
    EXPECT_TRUE(join->right->as<LogicalPlan::TableScan>()->files.empty());
}

}  // namespace
}  // namespace vyk
