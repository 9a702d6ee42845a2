// The plan and expression model: the fixed text form of logical expressions,
// deep copies, and the release of deep plans.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "query/planner/logical_plan.hpp"
#include "query/planner/physical_plan.hpp"
#include "query/planner/plan_debug.hpp"
#include "query/planner/text_form.hpp"

namespace vyk::sql {
namespace {

using E = LogicalExpr;

// Builds a column reference by name, to keep the expression trees below short.
E col(const char* name) { return E::column(name); }
// Wraps a 32-bit integer as a literal expression, so it prints as Literal(Int32(v)).
E int32(std::int32_t v) { return E::literal(LiteralValue::int32(v)); }

// Each literal kind is paired with its exact text. For Float64, whole values keep a trailing ".0",
// as 1.0 and 9999999999999998.0 show. Exponent form is used from 1e16 upward and below 0.0001,
// where 0.00001 becomes 1e-5. NaN and the infinities have fixed spellings.
TEST(TextForm, Literals) {
    const struct {
        LiteralValue value;
        const char* text;
    } cases[] = {
        {LiteralValue::null(), "Null"},
        {LiteralValue::int32(7), "Int32(7)"},
        {LiteralValue::int64(-3), "Int64(-3)"},
        {LiteralValue::float64(2.5), "Float64(2.5)"},
        {LiteralValue::float64(1.0), "Float64(1.0)"},
        {LiteralValue::float64(-0.0), "Float64(-0.0)"},
        {LiteralValue::float64(0.1), "Float64(0.1)"},
        {LiteralValue::float64(123456.75), "Float64(123456.75)"},
        {LiteralValue::float64(1e16), "Float64(1e16)"},
        {LiteralValue::float64(9999999999999998.0), "Float64(9999999999999998.0)"},
        {LiteralValue::float64(0.0001), "Float64(0.0001)"},
        {LiteralValue::float64(0.00001), "Float64(1e-5)"},
        {LiteralValue::float64(1.5e-7), "Float64(1.5e-7)"},
        {LiteralValue::float64(-2.5e300), "Float64(-2.5e300)"},
        {LiteralValue::float64(std::nan("")), "Float64(NaN)"},
        {LiteralValue::float64(std::numeric_limits<double>::infinity()), "Float64(inf)"},
        {LiteralValue::float64(-std::numeric_limits<double>::infinity()), "Float64(-inf)"},
        {LiteralValue::utf8("abc"), "Utf8(\"abc\")"},
        {LiteralValue::utf8("a'\""), "Utf8(\"a'\\\"\")"},
        {LiteralValue::utf8("t\tr\rn\nz" + std::string(1, '\0') + "\\"), "Utf8(\"t\\tr\\rn\\nz\\0\\\\\")"},
        // A control character, a non-breaking space, a combining acute accent
        // and a private-use character are escaped; other letters are not.
        {LiteralValue::utf8("\x01" "\xC2\xA0" "e\xCC\x81" "\xEE\x80\x80" "\xC3\xA9"), "Utf8(\"\\u{1}\\u{a0}e\\u{301}\\u{e000}\xC3\xA9\")"},
        {LiteralValue::boolean(true), "Boolean(true)"},
        {LiteralValue::boolean(false), "Boolean(false)"},
        {LiteralValue::binary({1, 2, 255}), "Binary([1, 2, 255])"},
        {LiteralValue::binary({}), "Binary([])"},
    };
    // EXPECT_EQ lets a failing case be reported without stopping the loop, so one run shows every
    // mismatched case.
    for (const auto& c : cases) EXPECT_EQ(text_form(c.value), c.text);
}

// Struct-like variants print as "Name { field: value, ... }", with fields in a fixed order.
// Single-operand variants such as IsNull print as "Name(inner)". Argument and value lists print in
// square brackets, with ", " between the items.
TEST(TextForm, Expressions) {
    EXPECT_EQ(text_form(col("price")), "Column(\"price\")");
    EXPECT_EQ(text_form(E::literal(LiteralValue::int64(42))), "Literal(Int64(42))");
    EXPECT_EQ(text_form(E::literal(LiteralValue::null())), "Literal(Null)");
    EXPECT_EQ(text_form(E{E::IsNull{col("a")}}), "IsNull(Column(\"a\"))");
    EXPECT_EQ(text_form(E{E::IsNotNull{col("a")}}), "IsNotNull(Column(\"a\"))");
    EXPECT_EQ(text_form(E::binary(col("a"), BinaryOperator::Gt, int32(5))),
              "BinaryOp { left: Column(\"a\"), op: Gt, right: Literal(Int32(5)) }");
    EXPECT_EQ(text_form(E{E::Function{"f", {}}}), "Function { name: \"f\", args: [] }");
    EXPECT_EQ(text_form(E{E::ScalarFunc{ScalarFunction::Upper, {col("name")}}}),
              "ScalarFunc { func: Upper, args: [Column(\"name\")] }");
    EXPECT_EQ(text_form(E{E::InList{col("x"), {int32(1), int32(2)}, false}}),
              "InList { expr: Column(\"x\"), list: [Literal(Int32(1)), Literal(Int32(2))], negated: false }");
    // A list of names prints each name quoted; an empty list prints as "[]".
    EXPECT_EQ(text_form(std::vector<std::string>{"id", "price"}), "[\"id\", \"price\"]");
    EXPECT_EQ(text_form(std::vector<std::string>{}), "[]");
}

// debug_name gives the enumerator's own identifier, and the same spelling appears inside the
// longer text forms, as Gt and Upper do above.
TEST(TextForm, EnumerationNames) {
    EXPECT_EQ(debug_name(BinaryOperator::Plus), "Plus");
    EXPECT_EQ(debug_name(BinaryOperator::Or), "Or");
    EXPECT_EQ(debug_name(ScalarFunction::Upper), "Upper");
    EXPECT_EQ(debug_name(ScalarFunction::Second), "Second");
    EXPECT_EQ(debug_name(AggregateFunction::Max), "Max");
    EXPECT_EQ(debug_name(PhysicalPlan::Kind::Filter), "Filter");
}

// Pins the integer each kind tag or enumerator converts to. A reordered or inserted entry in any
// of these enumerations shifts the numbers and fails here.
TEST(PlanModel, TagsFollowTheTables) {
    EXPECT_EQ(static_cast<int>(LiteralValue::binary({}).kind()), 6);
    EXPECT_EQ(static_cast<int>(E{E::InList{col("x"), {}, true}}.kind()), 7);
    EXPECT_EQ(static_cast<int>(PhysicalExpr{PhysicalExpr::ScalarFunc{ScalarFunction::Now, {}}}.kind()), 5);
    EXPECT_EQ(static_cast<int>(LogicalPlan{LogicalPlan::DropJob{"j", false}}.kind()), 20);
    EXPECT_EQ(static_cast<int>(PhysicalPlan{PhysicalPlan::ShuffleWriter{}}.kind()), 21);
    // A Filter with a null input is enough here, because only the tag is read.
    EXPECT_EQ(static_cast<int>(PhysicalPlan{PhysicalPlan::Filter{nullptr, PhysicalExpr::column(0)}}.kind()), 22);
    EXPECT_EQ(static_cast<int>(BinaryOperator::Or), 12);
    EXPECT_EQ(static_cast<int>(ScalarFunction::Second), 20);
    EXPECT_EQ(static_cast<int>(JoinType::Cross), 3);
    EXPECT_EQ(static_cast<int>(AggregateMode::Final), 2);
}

// The nested tree is (a + 1) > b. The copy must compare equal to the source and still print the
// same text after the source is destroyed. That only holds if no node is shared between the two.
TEST(PlanModel, DeepCopyIsIndependent) {
    auto source = std::make_unique<E>(E::binary(E::binary(col("a"), BinaryOperator::Plus, int32(1)),
                                                BinaryOperator::Gt, col("b")));
    const std::string text = text_form(*source);
    E copy = *source;
    EXPECT_EQ(copy, *source);
    // Releasing the source here is what turns a shallow copy into a detectable fault.
    source.reset();
    EXPECT_EQ(text_form(copy), text);

    PhysicalExpr physical = PhysicalExpr::binary(PhysicalExpr::column(0), BinaryOperator::Lt,
                                                 PhysicalExpr::literal(LiteralValue::utf8("x")));
    PhysicalExpr physical_copy = physical;
    // Replaces the original's left operand after the copy is taken. The copy's text must still
    // show Column(0), so the children were duplicated and not shared.
    physical.as<PhysicalExpr::BinaryOp>()->left = PhysicalExpr::column(9);
    EXPECT_EQ(debug_string(physical_copy),
              "BinaryOp { left: Column(0), op: Lt, right: Literal(Utf8(\"x\")) }");
}

// Scans a table with an empty projection, no files, no filter and no alias; it prints as shown in
// OneLineForms.
LogicalPlan scan(const char* table) { return {LogicalPlan::TableScan{table, {}, {}, std::nullopt, std::nullopt}}; }

// The loop makes 199 Join nodes, each taking the previous tree as its left child. This gives a
// left-deep chain of 200 scans under one Filter. The Filter is then moved, and both the moved-to
// and moved-from plans are destroyed at scope end.
TEST(PlanModel, DeepJoinTreeUnderAFilterReleasesEveryNode) {
    LogicalPlan tree = scan("t0");
    for (int i = 1; i < 200; ++i) {
        tree = {LogicalPlan::Join{boxed(std::move(tree)), boxed(scan("t")), E::binary(col("a"), BinaryOperator::Eq, col("b")),
                                  JoinType::Inner}};
    }
    LogicalPlan filter{LogicalPlan::Filter{boxed(std::move(tree)), col("ok")}};
    // A move must leave exactly one owner of the chain; otherwise the release at scope end frees
    // nodes twice or never.
    LogicalPlan moved = std::move(filter);
    EXPECT_EQ(moved.kind(), LogicalPlan::Kind::Filter);
}  // ASan reports a leak or a double release here.

TEST(PlanDebug, OneLineForms) {
    // The first pair carries an alias and prints as Some("a"); the second has none and prints as
    // None.
    LogicalPlan logical{LogicalPlan::Projection{boxed(scan("t")), {{col("a"), "a"}, {int32(1), std::nullopt}}}};
    EXPECT_EQ(debug_string(logical),
              "Projection { exprs: [(Column(\"a\"), Some(\"a\")), (Literal(Int32(1)), None)], "
              "input: TableScan { table_name: \"t\", projection: [], files: [], filter: None, alias: None } }");

    // The key pair (0, 1) is given first and JoinType::Left last, yet the text lists keys and
    // join_type before the two inputs. The printed field order is fixed by the form, not by
    // construction order.
    PhysicalPlan physical{PhysicalPlan::HashJoin{
        {{0, 1}},
        boxed(PhysicalPlan{PhysicalPlan::TableScan{"a", {}, {}, PhysicalExpr{PhysicalExpr::IsNull{PhysicalExpr::column(2)}}}}),
        boxed(PhysicalPlan{PhysicalPlan::GridExchange{}}),
        JoinType::Left}};
    EXPECT_EQ(debug_string(physical),
              "HashJoin { keys: [(0, 1)], join_type: Left, "
              "left: TableScan { table_name: \"a\", projection: [], files: [], filter: Some(IsNull(Column(2))) }, "
              "right: GridExchange }");

    // The expected text pins every value TablePolicy::defaults() produces for the hot, warm and
    // cold tiers. Changing any default fails this test.
    PhysicalPlan create{CreateTable{"t", {{"id", "INT"}}, TablePolicy::defaults(), true}};
    EXPECT_EQ(debug_string(create),
              "CreateTable { table_name: \"t\", columns: [(\"id\", \"INT\")], policy: Some(TablePolicy { "
              "hot: TierPolicy { retention_days: Some(30), strategy: Replication { factor: 3 } }, "
              "warm: TierPolicy { retention_days: Some(180), strategy: PureSharding }, "
              "cold: TierPolicy { retention_days: None, strategy: ErasureCoding { k: 4, m: 2 } } }), "
              "if_not_exists: true }");
}

}  // namespace
}  // namespace vyk::sql
