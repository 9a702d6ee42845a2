// The operator-tree builder, over plans that the planners make from SQL:
// queries run end to end over cached batches, the output schemas the
// builder declares, the access markers and the refused plan kinds.
#include <gtest/gtest.h>

#include "query/executor/build_operator.hpp"
#include "sql/executor/executor_fixture.hpp"
#include "sql/planner/planner_fixture.hpp"

namespace vyk::sql {
namespace {

using namespace sql::testing;

// One storage table per SQL table, "{table}__shard_0", cached with the rows
// below, except u, which is in the table-batch map.
class BuildOperator : public PlannerFixture {
protected:
    BuildOperator() {
        auto schema_of = [&](const char* table) { return lookup_table_schema(schemas, table).value(); };
        cache.put("t__shard_0", {*RecordBatch::make(schema_of("t"), {int64s({1, 2, 3, kNull}), int64s({10, 20, 30, 40}),
                                                                    strings({"x", "y", kNull, "x"})})});
        table_batches["u__shard_0"] = {
            *RecordBatch::make(schema_of("u"), {int64s({1, 2, 5}), int64s({7, 8, 9}), float64s({1.5, 2.5, 3.5})})};
        cache.put("sales__shard_0", {*RecordBatch::make(schema_of("sales"), {strings({"n", "s", "n", kNull}),
                                                                            float64s({1.0, 2.0, 4.0, 8.0})})});
    }

    BuildContext context() {
        return {[](std::string_view table) { return std::vector<std::string>{std::string(table) + "__shard_0"}; },
                cache, table_batches, schemas, access_history, stored_relations};
    }

    Result<OperatorPtr> build(const std::string& sql) {
        VYK_ASSIGN(PhysicalPlan plan, physical(sql));
        return build_operator(plan, context());
    }

    // The rows the query answers, or its error, building or running.
    std::vector<std::string> run(const std::string& sql) {
        Result<OperatorPtr> root = build(sql);
        if (!root) return {"error: " + root.error().display()};
        std::vector<std::string> out;
        while (true) {
            auto batch = (*root)->next();
            if (!batch) return {"error: " + batch.error().display()};
            if (!*batch) return out;
            auto batch_rows = rows(**batch);
            out.insert(out.end(), batch_rows.begin(), batch_rows.end());
        }
    }

    std::vector<std::uint8_t> markers() {
        return access_history.read([](const AccessHistory& h) { return std::vector<std::uint8_t>(h.bytes.begin(), h.bytes.end()); });
    }

    ColumnarCache cache;
    TableBatchMap table_batches;
    RwLocked<AccessHistory> access_history;
    StoredRelationMap stored_relations;
};

using Rows = std::vector<std::string>;

TEST_F(BuildOperator, RunsQueries) {
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"SELECT name, a FROM t WHERE b > 15 ORDER BY b DESC", {"x|null", "null|3", "y|2"}},
        {"SELECT COUNT(*), COUNT(a), AVG(b), MIN(b), MAX(a) FROM t", {"4|3|25.0|10.0|3.0"}},
        {"SELECT region, SUM(amount) AS total, COUNT(*) AS n, AVG(amount) FROM sales GROUP BY region "
         "ORDER BY total DESC",
         {"null|8.0|1|8.0", "n|5.0|2|2.5", "s|2.0|1|2.0"}},
        {"SELECT t.name, u.price FROM t JOIN u ON u.id = t.a ORDER BY price", {"x|1.5", "y|2.5"}},
        {"SELECT t.a, price FROM t LEFT JOIN u ON t.a = u.id WHERE b > 15 ORDER BY b", {"2|2.5", "3|null", "null|null"}},
        {"SELECT u.a, t.b FROM t RIGHT JOIN u ON t.a = u.id ORDER BY u.a", {"7|10", "8|20", "9|null"}},
        {"SELECT b FROM t ORDER BY b LIMIT 2 OFFSET 1", {"20", "30"}},
        {"SELECT price * 2.0 AS twice, price > 2, NULL, ABS(price) FROM u LIMIT 1", {"3.0|false|null|1.5"}},
        {"SELECT x, b FROM v WHERE x > 1 ORDER BY x", {"2|20", "3|30"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.rows) << c.sql;
}

// Scans hand out only the columns read above them, and a WHERE over an inner
// join filters the join's inputs where it can: neither changes an answer,
// nor whether the statement fails.
TEST_F(BuildOperator, NarrowingScansAndFilteringJoinInputsKeepTheAnswers) {
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM t WHERE b > 15", {"3"}},  // batches without columns
        {"SELECT COUNT(*), 1 FROM u", {"3|1"}},
        {"SELECT 1 FROM t LIMIT 3", {"1", "1", "1"}},
        {"SELECT COUNT(*) FROM u WHERE a > 7", {"2"}},  // filtered above the scan
        {"SELECT price FROM u WHERE a > 7", {"2.5", "3.5"}},
        {"SELECT SUM(b), COUNT(name) FROM t WHERE name = 'x'", {"50.0|2"}},
        {"SELECT t.name, u.price FROM t JOIN u ON u.id = t.a WHERE u.price > 2 AND t.b < 30", {"y|2.5"}},
        {"SELECT t.b, u.price FROM t JOIN u ON u.id = t.a WHERE t.b > u.a AND u.price < 2", {"10|1.5"}},
        {"SELECT t.b, u.price FROM t JOIN u ON u.id = t.a WHERE u.price > 0", {"10|1.5", "20|2.5"}},
        // The joined row that the first conjunct drops would fail the
        // second (10 / 0), which AND does not evaluate there; and with no
        // joined row left the second still fails on its types (Utf8 >
        // Int64): nothing moves into the inputs.
        {"SELECT t.b FROM t JOIN u ON u.id = t.a WHERE u.price > 2 AND t.b / (t.b - u.a - t.a - t.a - t.a) > 1",
         {"20"}},
        {"SELECT t.b FROM t JOIN u ON u.id = t.a WHERE u.price > 100 AND t.name > u.a",
         {"error: not implemented: comparison between Utf8 and Int64"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.rows) << c.sql;
}

TEST_F(BuildOperator, DeclaresTheSchemasItsOperatorsProduce) {
    Result<OperatorPtr> root = build("SELECT region, SUM(amount) AS total, COUNT(*), AVG(amount) FROM sales GROUP BY region");
    ASSERT_TRUE(root) << root.error().display();
    const columnar::Schema& schema = *(*root)->schema();
    ASSERT_EQ(schema.num_fields(), 4u);
    EXPECT_EQ(schema.field(0)->name(), "region");
    EXPECT_EQ(schema.field(1)->name(), "total");
    EXPECT_EQ(schema.field(1)->type().id(), columnar::TypeId::Float64);
    EXPECT_EQ(schema.field(2)->name(), "col_2");
    EXPECT_EQ(schema.field(2)->type().id(), columnar::TypeId::Int64);
    EXPECT_EQ(schema.field(3)->type().id(), columnar::TypeId::Float64);

    schemas.write([](auto& map) {
        using columnar::make_field;
        map["r"] = columnar::make_schema({make_field("id", columnar::TypeId::Int64, false)});
    });
    Result<OperatorPtr> left = build("SELECT * FROM t LEFT JOIN r ON t.a = r.id");
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_TRUE((*left)->schema()->fields().back()->nullable());  // the right side may be unmatched
    EXPECT_EQ((*left)->schema()->num_fields(), 4u);
}

TEST_F(BuildOperator, RecordsMarkersBeforeTheInputs) {
    ASSERT_TRUE(build("SELECT * FROM t JOIN u ON t.a = u.id"));
    EXPECT_EQ(markers(), (std::vector<std::uint8_t>{3, 1, 1}));
    ASSERT_TRUE(build("SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 1"));
    EXPECT_EQ(markers(), (std::vector<std::uint8_t>{3, 1, 1, 2, 2, 1}));

    // A full ring drops its oldest marker.
    access_history.write([](AccessHistory& h) { h.limit = 6; });
    ASSERT_TRUE(build("SELECT * FROM t"));
    EXPECT_EQ(markers(), (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1}));
}

TEST_F(BuildOperator, RefusesPlansWithoutOperators) {
    const struct {
        PhysicalPlan plan;
        const char* error;
    } cases[] = {
        {{PhysicalPlan::Insert{"t", {}, {}}}, "not implemented: INSERT should not reach build_operator"},
        {{CreateFunction{"F", {}, "VOID", "sql", ""}}, "not implemented: CREATE FUNCTION should not reach build_operator"},
        {{CreateTrigger{}}, "not implemented: CREATE TRIGGER should not reach build_operator"},
        {{PhysicalPlan::GridExchange{}},
         "not implemented: GridExchange placeholder must be replaced by DistributedExecutor before build_operator is "
         "called"},
        {{PhysicalPlan::ShuffleWriter{}},
         "not implemented: ShuffleWriter is a distributed operator and not supported in singleton Database"},
    };
    for (const auto& c : cases) {
        Result<OperatorPtr> built = build_operator(c.plan, context());
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().display(), c.error);
    }
}

TEST_F(BuildOperator, AFailingInputEndsTheBuildWithItsError) {
    PhysicalPlan join{PhysicalPlan::HashJoin{{{0, 0}},
                                             boxed(PhysicalPlan{PhysicalPlan::TableScan{"t", {}, {}, std::nullopt}}),
                                             boxed(PhysicalPlan{PhysicalPlan::GridExchange{}}),
                                             JoinType::Inner}};
    Result<OperatorPtr> built = build_operator(join, context());
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().display().starts_with("not implemented: GridExchange"));
    EXPECT_EQ(markers(), (std::vector<std::uint8_t>{3, 1}));

    // A position outside what the gathered batches hold is an error, not a crash.
    PhysicalPlan aggregate{PhysicalPlan::HashAggregate{
        {7}, {}, boxed(PhysicalPlan{PhysicalPlan::TableScan{"t", {}, {}, std::nullopt}}), AggregateMode::Single}};
    built = build_operator(aggregate, context());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "schema error: Column 7 is outside the input's 3 columns");
}

}  // namespace
}  // namespace vyk::sql
