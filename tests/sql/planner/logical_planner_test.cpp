// Logical planning details: literal typing, the statement's alias map,
// views, the bound on alias expansion and the storage policy options.
#include <string>

#include "planner_fixture.hpp"
#include "query/planner/text_form.hpp"

namespace vyk::sql {
namespace {

// Each helper plans one statement built around a single expression over t and prints only that
// expression; a refused plan returns "error: " plus its message instead, so two helpers can be
// compared even when both refuse.
class LogicalPlanner : public PlannerFixture {
protected:
    // The text form of the one item of "SELECT <expr> FROM t".
    std::string item(const std::string& expr) {
        Result<LogicalPlan> plan = logical("SELECT " + expr + " FROM t");
        if (!plan) return "error: " + plan.error().display();
        return text_form(plan->as<LogicalPlan::Projection>()->exprs.at(0).expr);
    }

    // The text form of the one value of "INSERT INTO t VALUES (<expr>)".
    std::string inserted(const std::string& expr) {
        Result<LogicalPlan> plan = logical("INSERT INTO t VALUES (" + expr + ")");
        if (!plan) return "error: " + plan.error().display();
        return text_form(plan->as<LogicalPlan::Insert>()->rows.at(0).at(0));
    }
};

// The first type whose range holds the value wins: Int32 up to 2147483647, Int64 up to
// 9223372036854775807, Float64 beyond. Leading zeros do not count, so 24 digits ending in 42 give
// Int32(42); a point or exponent gives Float64 even for a whole number, as 1e3 does; 1e999
// overflows to inf and 1e-999 underflows to 0.0.
TEST_F(LogicalPlanner, NumberLiteralsTakeTheFirstTypeThatReadsThem) {
    const struct {
        const char* sql;
        const char* literal;
    } cases[] = {
        {"7", "Literal(Int32(7))"},
        {"0", "Literal(Int32(0))"},
        {"007", "Literal(Int32(7))"},
        {"000000000000000000000042", "Literal(Int32(42))"},
        {"2147483647", "Literal(Int32(2147483647))"},
        {"2147483648", "Literal(Int64(2147483648))"},
        {"9223372036854775807", "Literal(Int64(9223372036854775807))"},
        {"9223372036854775808", "Literal(Float64(9.223372036854776e18))"},
        {"18446744073709551616", "Literal(Float64(1.8446744073709552e19))"},
        {"2.50", "Literal(Float64(2.5))"},
        {"1e3", "Literal(Float64(1000.0))"},
        {".5", "Literal(Float64(0.5))"},
        {"1e999", "Literal(Float64(inf))"},
        {"1e-999", "Literal(Float64(0.0))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item(c.sql), c.literal) << c.sql;
        // INSERT plans its literal values apart from other expressions.
        EXPECT_EQ(inserted(c.sql), c.literal) << c.sql;
    }
}

TEST_F(LogicalPlanner, InsertValuesPlanAsExpressionsElsewhere) {
    for (const char* value : {"'n456'", "'it''s'", "NULL", "TRUE", "false", "1 + 2", "-5", "a", "upper('x')",
                              "N'x'", "?"}) {
        // Both sides go through text_form or the same "error: " prefix, so the equality also
        // requires a refused value to fail with the same message in both places.
        EXPECT_EQ(inserted(value), item(value)) << value;
    }
}

// Known names become a ScalarFunc tag whatever their case, SUBSTR as Substring and a bare
// current_date as CurrentDate with no arguments; an unknown name stays a Function, upper-cased,
// with its * argument dropped. Redundant parentheses leave no node.
TEST_F(LogicalPlanner, FunctionCallsByName) {
    EXPECT_EQ(item("upper(name)"), "ScalarFunc { func: Upper, args: [Column(\"name\")] }");
    EXPECT_EQ(item("SUBSTR(name, 1, 2)"),
              "ScalarFunc { func: Substring, args: [Column(\"name\"), Literal(Int32(1)), Literal(Int32(2))] }");
    EXPECT_EQ(item("current_date"), "ScalarFunc { func: CurrentDate, args: [] }");
    EXPECT_EQ(item("my_func(a, *)"), "Function { name: \"MY_FUNC\", args: [Column(\"a\")] }");
    EXPECT_EQ(item("((a))"), "Column(\"a\")");
}

TEST_F(LogicalPlanner, FillsTheStatementsAliasMap) {
    Result<ast::Statement> statement = parse("SELECT a + 1 AS b, b * 2 AS c FROM t");
    ASSERT_TRUE(statement);
    AliasMap aliases;
    aliases.write([](auto& map) { map["stale"] = LogicalExpr::column("x"); });
    ASSERT_TRUE(plan_logical(*statement, aliases));
    // The stale entry is gone after planning, so planning replaces the map's contents rather than
    // adding to them. A failed ASSERT_EQ here returns only from the lambda, skipping the at()
    // lookups that would throw; c is stored with b already expanded into a + 1.
    aliases.read([](const auto& map) {
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(text_form(map.at("b")), "BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }");
        EXPECT_EQ(text_form(map.at("c")),
                  "BinaryOp { left: BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }, op: "
                  "Multiply, right: Literal(Int32(2)) }");
    });
}

// Each alias doubles the expression it names; planning stops at its bound
// instead of building an expression of millions of nodes.
TEST_F(LogicalPlanner, AliasExpansionIsBounded) {
    std::string sql = "SELECT a AS x0";
    // x0 is a and each xi adds two copies of x(i-1), so xi holds 2^i references to a; counting
    // each column and each Plus as one node gives 2^(i+1) - 1, which is 65535 at x15 and 131071 at
    // x16, long before x39.
    for (int i = 1; i < 40; ++i) sql += ", x" + std::to_string(i - 1) + " + x" + std::to_string(i - 1) + " AS x" + std::to_string(i);
    Result<LogicalPlan> plan = logical(sql + " FROM t");
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().display().starts_with("SQL feature not supported: Aliases that expand beyond 100000 "
                                                   "expression nodes"))
        << plan.error().display();
}

TEST_F(LogicalPlanner, ViewsPlanAsTheirQueries) {
    views.insert("vv", {"vv", "SELECT x FROM v"});
    views.insert("loop1", {"loop1", "SELECT * FROM loop2"});
    // LOOP1 in capitals still closes the cycle, so view names match ignoring case.
    views.insert("loop2", {"loop2", "SELECT * FROM LOOP1"});
    views.insert("two", {"two", "SELECT 1 FROM t; SELECT 2 FROM t"});
    views.insert("broken", {"broken", "SELEC nothing"});

    Result<LogicalPlan> nested = logical("SELECT * FROM VV JOIN u ON x = id");
    ASSERT_TRUE(nested) << nested.error().display();
    EXPECT_EQ(debug_string(*nested->as<LogicalPlan::Join>()->left),
              "Projection { exprs: [(Column(\"x\"), Some(\"x\"))], input: Projection { exprs: [(Column(\"a\"), "
              "Some(\"x\")), (Column(\"b\"), Some(\"b\"))], input: TableScan { table_name: \"t\", projection: [], "
              "files: [], filter: None, alias: None } } }");

    EXPECT_EQ(text_of(logical("SELECT * FROM loop1")), "error: schema error: View 'loop1' is defined over itself");
    EXPECT_EQ(text_of(logical("SELECT * FROM two")),
              "error: SQL feature not supported: View 'two' whose definition is not one query\n"
              "Hint: Define views as one SELECT query");
    EXPECT_TRUE(text_of(logical("SELECT * FROM broken")).starts_with("error: SQL parse error: "));

    // d0 to d19 each read the next and d20 is never defined, yet the depth limit is met first, so
    // the error names the depth rather than a missing view.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "d" + std::to_string(i);
        views.insert(name, {name, "SELECT * FROM d" + std::to_string(i + 1)});
    }
    EXPECT_TRUE(text_of(logical("SELECT * FROM d0")).starts_with("error: SQL feature not supported: Views nested more than 16 deep"));

    // Each level names the next one twice: 2^15 expansions unless bounded.
    for (int i = 0; i < 15; ++i) {
        const std::string next = "w" + std::to_string(i + 1);
        const std::string name = "w" + std::to_string(i);
        views.insert(name, {name, "SELECT * FROM " + next + " JOIN " + next + " ON a = a"});
    }
    // w0 to w15 nest 16 deep, not more, so the depth limit passes and the count decides: copies of
    // w1 to w15 would total 2 + 4 + ... + 32768 = 65534, far past 1000.
    views.insert("w15", {"w15", "SELECT * FROM t"});
    EXPECT_TRUE(text_of(logical("SELECT * FROM w0")).starts_with("error: SQL feature not supported: More than 1000 view expansions"));
}

// Any WITH clause, even one of unknown options only, yields the whole default policy: hot 30 days
// by replication, warm 180 by sharding, cold with no retention by erasure coding. Recognized
// options then override single fields.
TEST_F(LogicalPlanner, TablePolicyOptions) {
    auto policy = [&](const std::string& options) -> std::string {
        Result<LogicalPlan> plan = logical("CREATE TABLE p (a INT) WITH (" + options + ")");
        if (!plan) return "error: " + plan.error().display();
        const std::optional<TablePolicy>& p = plan->as<LogicalPlan::CreateTable>()->policy;
        if (!p) return "none";
        auto tier = [](const TierPolicy& t) {
            std::string out = t.retention_days ? std::to_string(*t.retention_days) : "-";
            return out + "/" + std::to_string(t.strategy.node.index());
        };
        return tier(p->hot) + " " + tier(p->warm) + " " + tier(p->cold);
    };
    // Strategy tags: 0 sharding, 1 replication, 2 erasure coding.
    EXPECT_EQ(policy("foo = 1"), "30/1 180/0 -/2");
    EXPECT_EQ(policy("hot_ttl_days = 7"), "7/1 180/0 -/2");
    EXPECT_EQ(policy("cold_ttl_days = 365, cold_strategy = 'sharding', warm_strategy = 'erasure_coding'"),
              "30/1 180/2 365/0");
    // warm_ttl = none empties warm's retention; both the _ttl and _ttl_days keys are read, and
    // pure_sharding names the same strategy as sharding.
    EXPECT_EQ(policy("warm_ttl = none, hot_strategy = 'pure_sharding'"), "30/0 -/0 -/2");
    // None of these changes a default: a quoted number, 4294967296 (that is 2^32), a negative
    // number and the upper-cased cold strategy leave every tier as it was.
    EXPECT_EQ(policy("hot_ttl_days = 'x', hot_ttl = 4294967296, hot_ttl = -1, COLD_STRATEGY = 'REPLICATION'"), "30/1 180/0 -/2");
    // Of two valid values for one key, the later one is kept.
    EXPECT_EQ(policy("hot_ttl = 1, hot_ttl = 2"), "2/1 180/0 -/2");
    EXPECT_EQ(policy("warm_strategy = 'a=b'"), "30/1 180/0 -/2");
}

}  // namespace
}  // namespace vyk::sql
