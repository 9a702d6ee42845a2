// The planning pipeline end to end: SQL text to logical plan, optimized plan
// and physical plan, compared in their one-line debug forms; and every
// refusal with its error text.
#include <string>

#include "planner_fixture.hpp"

namespace vyk::sql {
namespace {

// An expected plan that equals the one before it in the pipeline.
constexpr const char* kSame = nullptr;

// Expected one-line texts for one statement at the three pipeline stages; a stage that refuses is
// expected as "error: " plus its message, the form text_of gives for a failed result. Only the
// logical text is required, so every case spells it out, while a later stage is given only where
// its text differs from the stage before it.
struct PlanCase {
    // Handed unchanged to each stage helper and also shown by SCOPED_TRACE, so a failure report
    // names the query it came from. Raw string literals let the SQL and the expected plans hold
    // double quotes and doubled single quotes, as in 'it''s', without escapes.
    const char* sql;
    // Compared as a whole string, not a prefix. The logical form names columns as strings,
    // Column("a"), prints each scan with projection: [] and its table alias or None, and pairs
    // each projection expression with its output name: Some(alias) for aliased items and plain
    // columns, None for any other unaliased item.
    const char* logical;
    // In the optimized form a scan's projection lists the columns the plan above it reads, a WHERE
    // over one scan shows as that scan's filter, and each Single aggregate splits into a Final
    // over a Partial with the same group keys and calls. The join cases keep kSame here: in them
    // the scans' projection lists stay empty and nothing moves.
    const char* optimized;  // kSame: as logical
    // The physical form drops the scan's alias field, prints projection: [] on every scan in these
    // cases, replaces column names by positions in the input's full schema, gives sort and group
    // keys as column numbers, and lists a projection's output names in a names: field beside its
    // expressions. Aggregates become HashAggregate and joins HashJoin with key pairs.
    const char* physical;   // kSame: as optimized
};

// Adds check to the fixture whose catalog every case plans against. The refusal texts show t as
// [a, b, name] and u as [id, a, price], so over t JOIN u the columns of t are numbered 0 to 2 and
// those of u 3 to 5; sales holds region at 0 and amount at 1, and v is a view whose plan projects
// a as x and b from t.
class PlanPipeline : public PlannerFixture {
protected:
    // Plans the SQL once per stage through three separate helper calls and compares each text with
    // its expectation. Every comparison is an EXPECT, so one case reports all of its mismatched
    // stages, and a failure does not keep the remaining cases from running.
    void check(const PlanCase& c) {
        // All cases share one test body; the trace adds the SQL to each failure printed while this
        // scope lasts, which is how a report points back to its array entry.
        SCOPED_TRACE(c.sql);
        // Logical stage, as the cases show: an alias stands for its expression in WHERE, ORDER BY
        // and later items, so WHERE c > 1 with a AS c filters on a, but an item never sees its own
        // alias, so price * 2 AS price reads the column; a lone * adds no Projection while *, a
        // projects only a; sort keys default to nulls_first true for ASC and DESC alike, NULLS
        // LAST sets false; COUNT(*) counts Literal(Int32(1)); a table alias becomes the scan's
        // alias and its qualifier drops from the columns.
        const std::string logical_text = text_of(logical(c.sql));
        // Optimizer stage: a WHERE over one scan moves into the scan's filter, even through a
        // view's projection, where x is rewritten to a; a WHERE over a join stays a Filter; Int32
        // arithmetic on literals folds, 2 + 3 to 5, but 2147483647 + 1 stays as written since the
        // sum would overflow; 1 = 1 folds to true, which stays as a scan's filter but removes a
        // Filter node over a join; a LIMIT with offset 0 moves below the projection, even to just
        // above a Final aggregate, while one with an offset stays on top.
        const std::string optimized_text = text_of(optimized(c.sql));
        // A mismatch here does not stop the optimized and physical checks, which still run against
        // the texts the stages actually produced.
        EXPECT_EQ(logical_text, c.logical);
        // kSame resolves to the logical text actually produced, not to the expected one, so such a
        // case checks that the optimizer left the plan exactly as planned; if only the logical
        // plan is wrong, the failure is reported once, on the line above, and this line still
        // passes.
        EXPECT_EQ(optimized_text, c.optimized ? c.optimized : logical_text);
        // Worked positions from the cases: u.price over t JOIN u is Column(5), three columns of t
        // plus its place 2 in u; a HashJoin key pair holds positions within each input, so ON u.id
        // = t.a still gives (0, 0) with t's column first; for SUM(a * 2) a projection under the
        // Partial appends a * 2 as column 3 after t's three, the Partial reads 3 for the sum and 2
        // for COUNT(name), and the Final reads the Partial's outputs 0 and 1 in call order.
        EXPECT_EQ(text_of(physical(c.sql)), c.physical ? c.physical : optimized_text);
    }
};

// Besides the cases' own notes: a sort key outside the SELECT list is carried by a physical
// projection of name and b as Column(2) and Column(1), b with no name; the Sort reads b as column
// 1 and name as 0, and a projection of Column(0) above the Sort drops b again. Aggregate aliases
// survive as output_name in both Final and Partial, and AVG, MIN and MAX of b each read column 1
// of t in the Partial and columns 0, 1 and 2 of the Partial in the Final.
TEST_F(PlanPipeline, Queries) {
    // Over a grouped aggregate the physical projection only reads columns, 0 for the group key and
    // 1 for the aggregate, so ORDER BY total sorts on column 1 and a later item s + 1 reads
    // Column(1) + 1. COUNT(*) reaches the physical plan as counts_rows true over input 0 in both
    // halves, and GROUP BY without aggregates still splits into Partial and Final with aggregates:
    // []. A column named through a table alias, x.b, is Column(1) in the scan's filter; a doubled
    // quote in SQL prints as one quote in Utf8.
    const PlanCase cases[] = {
        // * alone projects nothing: the scan is the plan.
        {R"~(SELECT * FROM t)~",
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None })~",
         kSame,
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: None })~"},
        // ProjectionPushdown records the columns the projection names.
        {R"~(SELECT *, a FROM t)~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: ["a"], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("a")], input: TableScan { table_name: "t", projection: [], files: [], filter: None } })~"},
        // An alias stands for its expression in WHERE and ORDER BY; the filter moves into the scan.
        {R"~(SELECT a AS c FROM t WHERE c > 1 ORDER BY c DESC NULLS LAST)~",
         R"~(Sort { keys: [SortKey { expr: Column("a"), ascending: false, nulls_first: false }], input: Projection { exprs: [(Column("a"), Some("c"))], input: Filter { predicate: BinaryOp { left: Column("a"), op: Gt, right: Literal(Int32(1)) }, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Sort { keys: [SortKey { expr: Column("a"), ascending: false, nulls_first: false }], input: Projection { exprs: [(Column("a"), Some("c"))], input: TableScan { table_name: "t", projection: ["a"], files: [], filter: Some(BinaryOp { left: Column("a"), op: Gt, right: Literal(Int32(1)) }), alias: None } } })~",
         R"~(Sort { keys: [SortKey { column: 0, ascending: false, nulls_first: false }], input: Projection { exprs: [Column(0)], names: [Some("c")], input: TableScan { table_name: "t", projection: [], files: [], filter: Some(BinaryOp { left: Column(0), op: Gt, right: Literal(Int32(1)) }) } } })~"},
        // An item never sees its own alias.
        {R"~(SELECT price * 2 AS price FROM u)~",
         R"~(Projection { exprs: [(BinaryOp { left: Column("price"), op: Multiply, right: Literal(Int32(2)) }, Some("price"))], input: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [(BinaryOp { left: Column("price"), op: Multiply, right: Literal(Int32(2)) }, Some("price"))], input: TableScan { table_name: "u", projection: ["price"], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [BinaryOp { left: Column(2), op: Multiply, right: Literal(Int32(2)) }], names: [Some("price")], input: TableScan { table_name: "u", projection: [], files: [], filter: None } })~"},
        // A table alias qualifies the scan's columns.
        {R"~(SELECT x.a FROM t x WHERE x.b IS NOT NULL)~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: Filter { predicate: IsNotNull(Column("b")), input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: Some("x") } } })~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: ["a"], files: [], filter: Some(IsNotNull(Column("b"))), alias: Some("x") } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("a")], input: TableScan { table_name: "t", projection: [], files: [], filter: Some(IsNotNull(Column(1))) } })~"},
        // COUNT(*) counts rows; the Final aggregate reads the Partial's column.
        {R"~(SELECT COUNT(*) FROM t)~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Count, arg: Literal(Int32(1)), alias: None }], mode: Single, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Count, arg: Literal(Int32(1)), alias: None }], mode: Final, input: Aggregate { group_by: [], aggregates: [AggregateExpr { func: Count, arg: Literal(Int32(1)), alias: None }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 0, func: Count, counts_rows: true }], mode: Final, input: HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 0, func: Count, counts_rows: true }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None } } })~"},
        // An argument that is no column is computed by a projection under the Partial aggregate.
        {R"~(SELECT SUM(a * 2), COUNT(name) FROM t)~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Sum, arg: BinaryOp { left: Column("a"), op: Multiply, right: Literal(Int32(2)) }, alias: None }, AggregateExpr { func: Count, arg: Column("name"), alias: None }], mode: Single, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Sum, arg: BinaryOp { left: Column("a"), op: Multiply, right: Literal(Int32(2)) }, alias: None }, AggregateExpr { func: Count, arg: Column("name"), alias: None }], mode: Final, input: Aggregate { group_by: [], aggregates: [AggregateExpr { func: Sum, arg: BinaryOp { left: Column("a"), op: Multiply, right: Literal(Int32(2)) }, alias: None }, AggregateExpr { func: Count, arg: Column("name"), alias: None }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 0, func: Sum, counts_rows: false }, AggregateSpec { output_name: None, input: 1, func: Count, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 3, func: Sum, counts_rows: false }, AggregateSpec { output_name: None, input: 2, func: Count, counts_rows: false }], mode: Partial, input: Projection { exprs: [Column(0), Column(1), Column(2), BinaryOp { left: Column(0), op: Multiply, right: Literal(Int32(2)) }], names: [Some("a"), Some("b"), Some("name"), None], input: TableScan { table_name: "t", projection: [], files: [], filter: None } } } })~"},
        // An aggregate call in a grouped SELECT list reads the aggregate's column.
        {R"~(SELECT region, SUM(amount) FROM sales GROUP BY region)~",
         R"~(Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, None)], input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Single, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, None)], input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Final, input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Projection { exprs: [Column(0), Column(1)], names: [Some("region"), None], input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: None, input: 1, func: Sum, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: None, input: 1, func: Sum, counts_rows: false }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None } } } })~"},
        // ORDER BY an aggregate's alias sorts by its item.
        {R"~(SELECT region, SUM(amount) AS total FROM sales GROUP BY region ORDER BY total DESC LIMIT 3)~",
         R"~(Limit { limit: 3, offset: 0, input: Sort { keys: [SortKey { expr: Function { name: "SUM", args: [Column("amount")] }, ascending: false, nulls_first: true }], input: Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, Some("total"))], input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: Some("total") }], mode: Single, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } } })~",
         R"~(Limit { limit: 3, offset: 0, input: Sort { keys: [SortKey { expr: Function { name: "SUM", args: [Column("amount")] }, ascending: false, nulls_first: true }], input: Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, Some("total"))], input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: Some("total") }], mode: Final, input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: Some("total") }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } } } })~",
         R"~(Limit { limit: 3, offset: 0, input: Sort { keys: [SortKey { column: 1, ascending: false, nulls_first: true }], input: Projection { exprs: [Column(0), Column(1)], names: [Some("region"), Some("total")], input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: Some("total"), input: 1, func: Sum, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: Some("total"), input: 1, func: Sum, counts_rows: false }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None } } } } } })~"},
        // GROUP BY without aggregates.
        {R"~(SELECT a FROM t GROUP BY a)~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: Aggregate { group_by: [Column("a")], aggregates: [], mode: Single, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: Aggregate { group_by: [Column("a")], aggregates: [], mode: Final, input: Aggregate { group_by: [Column("a")], aggregates: [], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("a")], input: HashAggregate { group_by: [0], aggregates: [], mode: Final, input: HashAggregate { group_by: [0], aggregates: [], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None } } } })~"},
        // A key outside the SELECT list rides through it as a hidden output, dropped after the sort.
        {R"~(SELECT name FROM t ORDER BY b DESC, name)~",
         R"~(Sort { keys: [SortKey { expr: Column("b"), ascending: false, nulls_first: true }, SortKey { expr: Column("name"), ascending: true, nulls_first: true }], input: Projection { exprs: [(Column("name"), Some("name"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Sort { keys: [SortKey { expr: Column("b"), ascending: false, nulls_first: true }, SortKey { expr: Column("name"), ascending: true, nulls_first: true }], input: Projection { exprs: [(Column("name"), Some("name"))], input: TableScan { table_name: "t", projection: ["name"], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("name")], input: Sort { keys: [SortKey { column: 1, ascending: false, nulls_first: true }, SortKey { column: 0, ascending: true, nulls_first: true }], input: Projection { exprs: [Column(2), Column(1)], names: [Some("name"), None], input: TableScan { table_name: "t", projection: [], files: [], filter: None } } } })~"},
        // ORDER BY a selected group column sorts the SELECT list.
        {R"~(SELECT region FROM sales GROUP BY region ORDER BY region DESC)~",
         R"~(Sort { keys: [SortKey { expr: Column("region"), ascending: false, nulls_first: true }], input: Projection { exprs: [(Column("region"), Some("region"))], input: Aggregate { group_by: [Column("region")], aggregates: [], mode: Single, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Sort { keys: [SortKey { expr: Column("region"), ascending: false, nulls_first: true }], input: Projection { exprs: [(Column("region"), Some("region"))], input: Aggregate { group_by: [Column("region")], aggregates: [], mode: Final, input: Aggregate { group_by: [Column("region")], aggregates: [], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } } })~",
         R"~(Sort { keys: [SortKey { column: 0, ascending: false, nulls_first: true }], input: Projection { exprs: [Column(0)], names: [Some("region")], input: HashAggregate { group_by: [0], aggregates: [], mode: Final, input: HashAggregate { group_by: [0], aggregates: [], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None } } } } })~"},
        // Aggregates without GROUP BY are their own output.
        {R"~(SELECT AVG(b), MIN(b), MAX(b) FROM t)~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Avg, arg: Column("b"), alias: None }, AggregateExpr { func: Min, arg: Column("b"), alias: None }, AggregateExpr { func: Max, arg: Column("b"), alias: None }], mode: Single, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Aggregate { group_by: [], aggregates: [AggregateExpr { func: Avg, arg: Column("b"), alias: None }, AggregateExpr { func: Min, arg: Column("b"), alias: None }, AggregateExpr { func: Max, arg: Column("b"), alias: None }], mode: Final, input: Aggregate { group_by: [], aggregates: [AggregateExpr { func: Avg, arg: Column("b"), alias: None }, AggregateExpr { func: Min, arg: Column("b"), alias: None }, AggregateExpr { func: Max, arg: Column("b"), alias: None }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 0, func: Avg, counts_rows: false }, AggregateSpec { output_name: None, input: 1, func: Min, counts_rows: false }, AggregateSpec { output_name: None, input: 2, func: Max, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [], aggregates: [AggregateSpec { output_name: None, input: 1, func: Avg, counts_rows: false }, AggregateSpec { output_name: None, input: 1, func: Min, counts_rows: false }, AggregateSpec { output_name: None, input: 1, func: Max, counts_rows: false }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None } } })~"},
        // A later item may use an aggregate's alias.
        {R"~(SELECT a, SUM(b) AS s, s + 1 FROM t GROUP BY a)~",
         R"~(Projection { exprs: [(Column("a"), Some("a")), (Function { name: "SUM", args: [Column("b")] }, Some("s")), (BinaryOp { left: Function { name: "SUM", args: [Column("b")] }, op: Plus, right: Literal(Int32(1)) }, None)], input: Aggregate { group_by: [Column("a")], aggregates: [AggregateExpr { func: Sum, arg: Column("b"), alias: Some("s") }], mode: Single, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [(Column("a"), Some("a")), (Function { name: "SUM", args: [Column("b")] }, Some("s")), (BinaryOp { left: Function { name: "SUM", args: [Column("b")] }, op: Plus, right: Literal(Int32(1)) }, None)], input: Aggregate { group_by: [Column("a")], aggregates: [AggregateExpr { func: Sum, arg: Column("b"), alias: Some("s") }], mode: Final, input: Aggregate { group_by: [Column("a")], aggregates: [AggregateExpr { func: Sum, arg: Column("b"), alias: Some("s") }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Projection { exprs: [Column(0), Column(1), BinaryOp { left: Column(1), op: Plus, right: Literal(Int32(1)) }], names: [Some("a"), Some("s"), None], input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: Some("s"), input: 1, func: Sum, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: Some("s"), input: 1, func: Sum, counts_rows: false }], mode: Partial, input: TableScan { table_name: "t", projection: [], files: [], filter: None } } } })~"},
        // LimitPushdown moves the limit between the projection and the aggregate.
        {R"~(SELECT region, SUM(amount) FROM sales GROUP BY region LIMIT 2)~",
         R"~(Limit { limit: 2, offset: 0, input: Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, None)], input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Single, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } })~",
         R"~(Projection { exprs: [(Column("region"), Some("region")), (Function { name: "SUM", args: [Column("amount")] }, None)], input: Limit { limit: 2, offset: 0, input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Final, input: Aggregate { group_by: [Column("region")], aggregates: [AggregateExpr { func: Sum, arg: Column("amount"), alias: None }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None, alias: None } } } } })~",
         R"~(Projection { exprs: [Column(0), Column(1)], names: [Some("region"), None], input: Limit { limit: 2, offset: 0, input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: None, input: 1, func: Sum, counts_rows: false }], mode: Final, input: HashAggregate { group_by: [0], aggregates: [AggregateSpec { output_name: None, input: 1, func: Sum, counts_rows: false }], mode: Partial, input: TableScan { table_name: "sales", projection: [], files: [], filter: None } } } } })~"},
        // Join keys written the other way round pair up with their inputs.
        {R"~(SELECT t.name, u.price FROM t JOIN u ON u.id = t.a)~",
         R"~(Projection { exprs: [(Column("name"), Some("name")), (Column("price"), Some("price"))], input: Join { on: BinaryOp { left: Column("id"), op: Eq, right: Column("a") }, join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } } })~",
         kSame,
         R"~(Projection { exprs: [Column(2), Column(5)], names: [Some("name"), Some("price")], input: HashJoin { keys: [(0, 0)], join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } } })~"},
        // Two key pairs; u.a and t.a resolve by their qualifiers.
        {R"~(SELECT * FROM t LEFT JOIN u ON t.a = u.id AND t.b = u.a)~",
         R"~(Join { on: BinaryOp { left: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, op: And, right: BinaryOp { left: Column("b"), op: Eq, right: Column("a") } }, join_type: Left, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } })~",
         kSame,
         R"~(HashJoin { keys: [(0, 0), (1, 1)], join_type: Left, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } })~"},
        {R"~(SELECT * FROM t RIGHT OUTER JOIN u ON t.a = u.id)~",
         R"~(Join { on: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, join_type: Right, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } })~",
         kSame,
         R"~(HashJoin { keys: [(0, 0)], join_type: Right, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } })~"},
        // A qualified column of the right input.
        {R"~(SELECT u.a FROM t JOIN u ON t.a = u.id)~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: Join { on: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } } })~",
         kSame,
         R"~(Projection { exprs: [Column(4)], names: [Some("a")], input: HashJoin { keys: [(0, 0)], join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } } })~"},
        // A WHERE over a join stays a filter above it: the physical Filter kind.
        {R"~(SELECT name FROM t JOIN u ON t.a = u.id WHERE price > 2.5)~",
         R"~(Projection { exprs: [(Column("name"), Some("name"))], input: Filter { predicate: BinaryOp { left: Column("price"), op: Gt, right: Literal(Float64(2.5)) }, input: Join { on: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } } } })~",
         kSame,
         R"~(Projection { exprs: [Column(2)], names: [Some("name")], input: Filter { predicate: BinaryOp { left: Column(5), op: Gt, right: Literal(Float64(2.5)) }, input: HashJoin { keys: [(0, 0)], join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } } } })~"},
        // A predicate folded to true stays on the scan it was pushed into.
        {R"~(SELECT * FROM t WHERE 1 = 1)~",
         R"~(Filter { predicate: BinaryOp { left: Literal(Int32(1)), op: Eq, right: Literal(Int32(1)) }, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: Some(Literal(Boolean(true))), alias: None })~",
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: Some(Literal(Boolean(true))) })~"},
        // A Filter folded to true disappears.
        {R"~(SELECT * FROM t JOIN u ON t.a = u.id WHERE 1 = 1)~",
         R"~(Filter { predicate: BinaryOp { left: Literal(Int32(1)), op: Eq, right: Literal(Int32(1)) }, input: Join { on: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Join { on: BinaryOp { left: Column("a"), op: Eq, right: Column("id") }, join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None, alias: None } })~",
         R"~(HashJoin { keys: [(0, 0)], join_type: Inner, left: TableScan { table_name: "t", projection: [], files: [], filter: None }, right: TableScan { table_name: "u", projection: [], files: [], filter: None } })~"},
        // Int32 arithmetic folds unless the result overflows.
        {R"~(SELECT * FROM t WHERE a > 2 + 3 AND b < 2147483647 + 1)~",
         R"~(Filter { predicate: BinaryOp { left: BinaryOp { left: Column("a"), op: Gt, right: BinaryOp { left: Literal(Int32(2)), op: Plus, right: Literal(Int32(3)) } }, op: And, right: BinaryOp { left: Column("b"), op: Lt, right: BinaryOp { left: Literal(Int32(2147483647)), op: Plus, right: Literal(Int32(1)) } } }, input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: Some(BinaryOp { left: BinaryOp { left: Column("a"), op: Gt, right: Literal(Int32(5)) }, op: And, right: BinaryOp { left: Column("b"), op: Lt, right: BinaryOp { left: Literal(Int32(2147483647)), op: Plus, right: Literal(Int32(1)) } } }), alias: None })~",
         R"~(TableScan { table_name: "t", projection: [], files: [], filter: Some(BinaryOp { left: BinaryOp { left: Column(0), op: Gt, right: Literal(Int32(5)) }, op: And, right: BinaryOp { left: Column(1), op: Lt, right: BinaryOp { left: Literal(Int32(2147483647)), op: Plus, right: Literal(Int32(1)) } } }) })~"},
        // LIMIT without OFFSET moves below the projection.
        {R"~(SELECT a FROM t LIMIT 10)~",
         R"~(Limit { limit: 10, offset: 0, input: Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [(Column("a"), Some("a"))], input: Limit { limit: 10, offset: 0, input: TableScan { table_name: "t", projection: ["a"], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("a")], input: Limit { limit: 10, offset: 0, input: TableScan { table_name: "t", projection: [], files: [], filter: None } } })~"},
        {R"~(SELECT a FROM t LIMIT 10 OFFSET 5)~",
         R"~(Limit { limit: 10, offset: 5, input: Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Limit { limit: 10, offset: 5, input: Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: ["a"], files: [], filter: None, alias: None } } })~",
         R"~(Limit { limit: 10, offset: 5, input: Projection { exprs: [Column(0)], names: [Some("a")], input: TableScan { table_name: "t", projection: [], files: [], filter: None } } })~"},
        {R"~(SELECT a FROM t OFFSET 5)~",
         R"~(Limit { limit: 18446744073709551615, offset: 5, input: Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Limit { limit: 18446744073709551615, offset: 5, input: Projection { exprs: [(Column("a"), Some("a"))], input: TableScan { table_name: "t", projection: ["a"], files: [], filter: None, alias: None } } })~",
         R"~(Limit { limit: 18446744073709551615, offset: 5, input: Projection { exprs: [Column(0)], names: [Some("a")], input: TableScan { table_name: "t", projection: [], files: [], filter: None } } })~"},
        // The expression forms and literal kinds; items without alias have no name.
        {R"~(SELECT upper(name), a * 2 + 1, name IS NULL, 'it''s', NULL, TRUE, 2.50, 3000000000 FROM t)~",
         R"~(Projection { exprs: [(ScalarFunc { func: Upper, args: [Column("name")] }, None), (BinaryOp { left: BinaryOp { left: Column("a"), op: Multiply, right: Literal(Int32(2)) }, op: Plus, right: Literal(Int32(1)) }, None), (IsNull(Column("name")), None), (Literal(Utf8("it's")), None), (Literal(Null), None), (Literal(Boolean(true)), None), (Literal(Float64(2.5)), None), (Literal(Int64(3000000000)), None)], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [(ScalarFunc { func: Upper, args: [Column("name")] }, None), (BinaryOp { left: BinaryOp { left: Column("a"), op: Multiply, right: Literal(Int32(2)) }, op: Plus, right: Literal(Int32(1)) }, None), (IsNull(Column("name")), None), (Literal(Utf8("it's")), None), (Literal(Null), None), (Literal(Boolean(true)), None), (Literal(Float64(2.5)), None), (Literal(Int64(3000000000)), None)], input: TableScan { table_name: "t", projection: ["a", "name"], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [ScalarFunc { func: Upper, args: [Column(2)] }, BinaryOp { left: BinaryOp { left: Column(0), op: Multiply, right: Literal(Int32(2)) }, op: Plus, right: Literal(Int32(1)) }, IsNull(Column(2)), Literal(Utf8("it's")), Literal(Null), Literal(Boolean(true)), Literal(Float64(2.5)), Literal(Int64(3000000000))], names: [None, None, None, None, None, None, None, None], input: TableScan { table_name: "t", projection: [], files: [], filter: None } })~"},
        // A view plans as its query; the filter moves through its projection, reading a for x.
        {R"~(SELECT * FROM v WHERE x > 1)~",
         R"~(Filter { predicate: BinaryOp { left: Column("x"), op: Gt, right: Literal(Int32(1)) }, input: Projection { exprs: [(Column("a"), Some("x")), (Column("b"), Some("b"))], input: TableScan { table_name: "t", projection: [], files: [], filter: None, alias: None } } })~",
         R"~(Projection { exprs: [(Column("a"), Some("x")), (Column("b"), Some("b"))], input: TableScan { table_name: "t", projection: ["a", "b"], files: [], filter: Some(BinaryOp { left: Column("a"), op: Gt, right: Literal(Int32(1)) }), alias: None } })~",
         R"~(Projection { exprs: [Column(0), Column(1)], names: [Some("x"), Some("b")], input: TableScan { table_name: "t", projection: [], files: [], filter: Some(BinaryOp { left: Column(0), op: Gt, right: Literal(Int32(1)) }) } })~"},
        // A table registered as "Mixed" is found ignoring case.
        {R"~(SELECT id FROM mixed)~",
         R"~(Projection { exprs: [(Column("id"), Some("id"))], input: TableScan { table_name: "mixed", projection: [], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [(Column("id"), Some("id"))], input: TableScan { table_name: "mixed", projection: ["id"], files: [], filter: None, alias: None } })~",
         R"~(Projection { exprs: [Column(0)], names: [Some("id")], input: TableScan { table_name: "mixed", projection: [], files: [], filter: None } })~"},
    };
    // One check per case; since check reports with EXPECT only, a failing case leaves the cases
    // after it running, and the trace tells their reports apart.
    for (const PlanCase& c : cases) check(c);
}

// Statements other than SELECT. The optimizer leaves each of them as planned, and the physical
// stage only resolves column names inside a WHERE: b in UPDATE's selection becomes Column(1) and a
// in DELETE's becomes Column(0), while SET targets stay names, INSERT values stay literals and
// every other statement prints the same at all three stages.
TEST_F(PlanPipeline, OtherStatements) {
    // Worked values: WITH (hot_ttl_days = 7) gives hot 7 days by replication with factor 3, warm
    // 180 days by pure sharding and cold with no retention by erasure coding with k 4 and m 2, the
    // defaults apart from hot's days, and without a WITH clause the policy is None; NOT NULL
    // leaves no trace in the column list while VARCHAR(20) keeps its length; CREATE INDEX keeps an
    // expression column as text with its function upper-cased, LOWER(b); DROP INDEX s.idx splits
    // into table s and index idx, and an unqualified index leaves table_name empty.
    const PlanCase cases[] = {
        {R"~(INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y'))~",
         R"~(Insert { table_name: "t", columns: ["a", "b"], rows: [[Literal(Int32(1)), Literal(Utf8("x"))], [Literal(Int32(2)), Literal(Utf8("y"))]] })~",
         kSame,
         kSame},
        {R"~(UPDATE t SET a = 1, name = 'n' WHERE b = 2)~",
         R"~(Update { table_name: "t", assignments: [("a", Literal(Int32(1))), ("name", Literal(Utf8("n")))], selection: Some(BinaryOp { left: Column("b"), op: Eq, right: Literal(Int32(2)) }) })~",
         kSame,
         R"~(Update { table_name: "t", assignments: [("a", Literal(Int32(1))), ("name", Literal(Utf8("n")))], selection: Some(BinaryOp { left: Column(1), op: Eq, right: Literal(Int32(2)) }) })~"},
        {R"~(DELETE FROM t WHERE a IS NULL)~",
         R"~(Delete { table_name: "t", selection: Some(IsNull(Column("a"))) })~",
         kSame,
         R"~(Delete { table_name: "t", selection: Some(IsNull(Column(0))) })~"},
        {R"~(DELETE FROM t)~",
         R"~(Delete { table_name: "t", selection: None })~",
         kSame,
         kSame},
        {R"~(CREATE TABLE IF NOT EXISTS t2 (id INT NOT NULL, name VARCHAR(20)) WITH (hot_ttl_days = 7))~",
         R"~(CreateTable { table_name: "t2", columns: [("id", "INT"), ("name", "VARCHAR(20)")], policy: Some(TablePolicy { hot: TierPolicy { retention_days: Some(7), strategy: Replication { factor: 3 } }, warm: TierPolicy { retention_days: Some(180), strategy: PureSharding }, cold: TierPolicy { retention_days: None, strategy: ErasureCoding { k: 4, m: 2 } } }), if_not_exists: true })~",
         kSame,
         kSame},
        {R"~(CREATE TABLE t2 (id INT))~",
         R"~(CreateTable { table_name: "t2", columns: [("id", "INT")], policy: None, if_not_exists: false })~",
         kSame,
         kSame},
        {R"~(CREATE INDEX idx ON t (a, lower(b)))~",
         R"~(CreateIndex { table_name: "t", index_name: "idx", columns: ["a", "LOWER(b)"], if_not_exists: false })~",
         kSame,
         kSame},
        {R"~(DROP INDEX s.idx)~",
         R"~(DropIndex { table_name: "s", index_name: "idx", if_exists: false })~",
         kSame,
         kSame},
        {R"~(DROP INDEX IF EXISTS idx)~",
         R"~(DropIndex { table_name: "", index_name: "idx", if_exists: true })~",
         kSame,
         kSame},
        {R"~(DROP TABLE IF EXISTS t)~",
         R"~(DropTable { name: "t", if_exists: true })~",
         kSame,
         kSame},
        {R"~(ALTER TABLE t ADD COLUMN c INT)~",
         R"~(AlterTable { table_name: "t", operation: AddColumn { column: "c", type: "INT" } })~",
         kSame,
         kSame},
        {R"~(ALTER TABLE t DROP COLUMN c)~",
         R"~(AlterTable { table_name: "t", operation: DropColumn { column: "c" } })~",
         kSame,
         kSame},
        {R"~(ALTER TABLE t RENAME COLUMN a TO z)~",
         R"~(AlterTable { table_name: "t", operation: RenameColumn { old_name: "a", new_name: "z" } })~",
         kSame,
         kSame},
        {R"~(CREATE FUNCTION add_one (x INT) RETURNS INT LANGUAGE SQL AS 'SELECT 1')~",
         R"~(CreateFunction { name: "ADD_ONE", params: [("x", "INT")], return_type: "INT", language: "sql", body: "SELECT 1" })~",
         kSame,
         kSame},
        // Without RETURNS and LANGUAGE.
        {R"~(CREATE FUNCTION f())~",
         R"~(CreateFunction { name: "F", params: [], return_type: "VOID", language: "sql", body: "" })~",
         kSame,
         kSame},
        {R"~(CREATE TRIGGER trg AFTER UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION audit())~",
         R"~(CreateTrigger { name: "trg", table_name: "orders", function: "audit", timing: After, operation: Update, for_each: Row })~",
         kSame,
         kSame},
        // A statement whose printed text holds CREATE JOB is read by the job grammar.
        {R"~(CREATE SCHEMA "CREATE JOB nightly SCHEDULE '0 0 * * * *' EXECUTE FUNCTION cleanup()")~",
         R"~(CreateJob { name: "nightly", schedule: "0 0 * * * *", function: "cleanup" })~",
         kSame,
         kSame},
    };
    // Function names come out upper-cased, ADD_ONE and F, as unknown calls do in SELECT, while
    // trigger, job and index names keep their case; the language prints lower-case, sql, both when
    // LANGUAGE SQL is written and when it is left out, and a missing RETURNS gives VOID with an
    // empty body. CREATE TRIGGER keeps only the called function's name, audit, with timing,
    // operation and row level as tags.
    for (const PlanCase& c : cases) check(c);
}

// Each refusal, from the first stage that meets it. Where the message ends
// in the parser's rendering of the refused syntax, only its fixed beginning
// is given.
TEST_F(PlanPipeline, Refusals) {
    // Statement and the start of the message the physical helper returns; that helper runs every
    // stage, so the text comes from whichever stage refuses first. Several entries get through
    // logical planning and fail later: INSERT VALUES (a) and (1 + 2) carry their planned forms
    // into the message, my_func(a) becomes a Function node that only the physical stage turns
    // down, and UPDATE t SET a = b is refused for its non-literal value.
    const struct {
        // CROSS JOIN reaches the physical stage as a join on Literal(Boolean(true)), which is
        // refused as a condition, while a JOIN with no ON at all is a schema error. A comma
        // between tables, a subquery in FROM or as a join input, HAVING, DISTINCT, WITH and
        // COUNT(DISTINCT ...) are each refused by name with a hint, and an IN list, the ||
        // operator and a $1 parameter are refused as unsupported expression, operator and value.
        const char* sql;
        // Matched as a prefix: an entry that ends in ": " accepts whatever rendering of the
        // refused syntax follows. LIMIT n and LIMIT -1 both count as non-literal, so the minus
        // sign makes an expression rather than a negative literal; LIMIT 1.5 and OFFSET
        // 18446744073709551616, that is 2^64, one past the largest value an unbounded LIMIT
        // prints, are literals refused for their value.
        const char* error;
    } cases[] = {
        {R"~(SELECT 1)~", "schema error: FROM clause is required"},
        {R"~(SELECT a FROM t, u)~", "SQL feature not supported: Multiple tables in FROM clause\nHint: Use JOIN syntax or separate queries"},
        {R"~(SELECT * FROM (SELECT 1) s)~", "SQL feature not supported: Complex table expressions\nHint: Use simple table names only"},
        {R"~(SELECT * FROM t JOIN (SELECT 1) s ON t.a = s.a)~", "SQL feature not supported: Complex JOIN table expressions\nHint: Use simple table names in JOIN clauses"},
        {R"~(SELECT * FROM t FULL JOIN u ON t.a = u.id)~", "SQL feature not supported: JOIN type: "},
        {R"~(SELECT * FROM t JOIN u USING (a))~", "SQL feature not supported: JOIN USING clause\nHint: Use ON clause instead (e.g., ON a.id = b.id)"},
        {R"~(SELECT * FROM t NATURAL JOIN u)~", "SQL feature not supported: NATURAL JOIN\nHint: Use explicit ON clause instead"},
        {R"~(SELECT * FROM t JOIN u)~", "schema error: JOIN requires ON condition"},
        {R"~(SELECT t.* FROM t)~", "not implemented: Unsupported SELECT item: "},
        {R"~(SELECT COUNT(SELECT 1) FROM t)~", "not implemented: Subquery function arguments"},
        {R"~(SELECT a FROM t LIMIT n)~", "not implemented: Non-literal LIMIT/OFFSET expression: "},
        {R"~(SELECT a FROM t LIMIT -1)~", "not implemented: Non-literal LIMIT/OFFSET expression: "},
        {R"~(SELECT a FROM t LIMIT 1.5)~", "schema error: LIMIT/OFFSET value must be a positive integer, got: 1.5"},
        {R"~(SELECT a FROM t OFFSET 18446744073709551616)~", "schema error: LIMIT/OFFSET value must be a positive integer, got: 18446744073709551616"},
        {R"~(SELECT a FROM t WHERE a IN (1, 2))~", "not implemented: Unsupported expression: "},
        {R"~(SELECT a FROM t WHERE name || 'x' = 'y')~", "not implemented: Unsupported binary operator: StringConcat"},
        {R"~(SELECT a FROM t WHERE a = $1)~", "not implemented: Unsupported value: "},
        {R"~(INSERT INTO t VALUES (-5))~", "not implemented: Unsupported expression: "},
        {R"~(SELECT a FROM t GROUP BY a HAVING a > 1)~", "SQL feature not supported: HAVING clause\nHint: Filter the rows with WHERE before grouping"},
        {R"~(SELECT DISTINCT a FROM t)~", "SQL feature not supported: SELECT DISTINCT\nHint: Use GROUP BY on the selected columns instead"},
        {R"~(WITH c AS (SELECT a FROM t) SELECT a FROM c)~", "SQL feature not supported: WITH clause (common table expressions)\nHint: Write the subquery's tables into the query, or define a view"},
        {R"~(SELECT COUNT(DISTINCT a) FROM t)~", "SQL feature not supported: DISTINCT inside an aggregate call\nHint: Group by the column in an inner query instead"},
        {R"~(UPDATE t SET a = 1 FROM u WHERE t.a = u.id)~", "SQL feature not supported: UPDATE ... FROM\nHint: Update one table and choose its rows with WHERE"},
        {R"~(UPDATE t JOIN u ON t.a = u.id SET a = 1)~", "SQL feature not supported: UPDATE with JOIN\nHint: Update one table and choose its rows with WHERE"},
        {R"~(DELETE FROM t, u)~", "SQL feature not supported: DELETE from several tables\nHint: Delete from one table per statement"},
        {R"~(DELETE FROM t JOIN u ON t.a = u.id)~", "SQL feature not supported: DELETE with JOIN\nHint: Delete from one table and choose its rows with WHERE"},
        {R"~(CREATE TABLE t3 AS SELECT * FROM t)~", "SQL feature not supported: CREATE TABLE ... AS\nHint: Create the table, then INSERT ... VALUES"},
        {R"~(DROP TABLE t, u)~", "SQL feature not supported: DROP TABLE with several names\nHint: Drop one table per statement"},
        {R"~(DROP INDEX a, b)~", "SQL feature not supported: DROP INDEX with several names\nHint: Drop one index per statement"},
        {R"~(ALTER TABLE t ADD COLUMN c INT, DROP COLUMN d)~", "SQL feature not supported: ALTER TABLE with several operations\nHint: Write one ALTER TABLE statement per operation"},
        {R"~(INSERT INTO t VALUES (1) LIMIT 1)~", "SQL feature not supported: INSERT ... VALUES with WITH, ORDER BY, LIMIT or OFFSET\nHint: Only INSERT INTO ... VALUES (...) is supported"},
        {R"~(INSERT INTO t DEFAULT VALUES)~", "SQL feature not supported: INSERT without VALUES\nHint: INSERT INTO ... VALUES (...) is required"},
        {R"~(INSERT INTO t SELECT * FROM u)~", "SQL feature not supported: INSERT with SELECT\nHint: Only INSERT INTO ... VALUES (...) is supported"},
        {R"~(CREATE INDEX ON t (a))~", "schema error: CREATE INDEX requires an index name"},
        {R"~(ALTER TABLE t RENAME TO z)~", "SQL feature not supported: ALTER TABLE operation: "},
        {R"~(DROP SCHEMA s)~", "SQL feature not supported: DROP Schema\nHint: Only DROP TABLE and DROP INDEX are currently supported"},
        {R"~(SHOW TABLES)~", "SQL feature not supported: Statement type: "},
        {R"~(CREATE SCHEMA s)~", "SQL feature not supported: Statement type: "},
        {R"~(CREATE OR REPLACE FUNCTION f() RETURNS INT LANGUAGE SQL AS 'SELECT 1')~", "SQL feature not supported: Statement type: "},
        {R"~(SELECT * FROM nope)~", "table 'nope' not found"},
        {R"~(SELECT qty FROM t)~", "schema error: Column 'qty' not found in schema: [\"a\", \"b\", \"name\"]"},
        {R"~(SELECT my_func(a) FROM t)~", "not implemented: Physical expression not supported: Function { name: \"MY_FUNC\", args: [Column(\"a\")] }"},
        {R"~(SELECT * FROM t CROSS JOIN u)~", "not implemented: JOIN condition expression not supported: Literal(Boolean(true))"},
        {R"~(SELECT * FROM t JOIN u ON t.a < u.id)~", "not implemented: JOIN condition operator not supported: Lt"},
        {R"~(SELECT * FROM t JOIN u ON t.a = 1)~", "not implemented: Expected column reference, got: Literal(Int32(1))"},
        {R"~(SELECT * FROM t JOIN u ON t.a = t.b)~", "not implemented: JOIN condition does not compare a column of each input: BinaryOp { left: Column(\"a\"), op: Eq, right: Column(\"b\") }"},
        {R"~(SELECT * FROM t JOIN u ON a = id)~", "schema error: Column 'a' is ambiguous in schema: [\"a\", \"b\", \"name\", \"id\", \"a\", \"price\"]"},
        {R"~(SELECT * FROM t JOIN u ON t.a = u.nope)~", "schema error: Column 'u.nope' not found in schema: [\"a\", \"b\", \"name\", \"id\", \"a\", \"price\"]"},
        {R"~(SELECT * FROM t JOIN t ON t.a = t.b)~", "schema error: Column 't.a' is ambiguous in schema: [\"a\", \"b\", \"name\", \"a\", \"b\", \"name\"]"},
        {R"~(SELECT region FROM sales GROUP BY region ORDER BY SUM(amount))~", "not implemented: ORDER BY expression not supported: Function { name: \"SUM\", args: [Column(\"amount\")] }"},
        {R"~(SELECT a FROM t ORDER BY a + 1)~", "not implemented: ORDER BY expression not supported: BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }"},
        {R"~(SELECT COUNT(*) FROM t GROUP BY a + 1)~", "not implemented: GROUP BY expression not supported: BinaryOp { left: Column(\"a\"), op: Plus, right: Literal(Int32(1)) }"},
        {R"~(SELECT COUNT(*) FROM t GROUP BY qty)~", "schema error: Column 'qty' not found in schema: [\"a\", \"b\", \"name\"]"},
        {R"~(SELECT SUM(qty) FROM t)~", "schema error: Column 'qty' not found in schema: [\"a\", \"b\", \"name\"]"},
        {R"~(SELECT a, COUNT(b) FROM t)~", "schema error: Column 'a' not found in schema: [\"agg_Count\"]"},
        {R"~(INSERT INTO t VALUES (a))~", "SQL feature not supported: Column references in INSERT VALUES\nHint: Use literal values only"},
        {R"~(INSERT INTO t VALUES (1 + 2))~", "SQL feature not supported: Expression in INSERT VALUES: BinaryOp { left: Literal(Int32(1)), op: Plus, right: Literal(Int32(2)) }\nHint: Use literal values only"},
        {R"~(UPDATE t SET a = b)~", "not implemented: Non-literal UPDATE values not yet supported"},
    };
    // Unqualified a is ambiguous over t JOIN u because both hold a column a, and over t JOIN t
    // even t.a is ambiguous since both inputs answer to t; the message lists the joined schema in
    // input order. A JOIN condition has to compare a column of each input with =, alone or joined
    // by AND, so t.a < u.id, t.a = 1 and t.a = t.b are each refused with the part that breaks the
    // rule.
    for (const auto& c : cases) {
        // Without GROUP BY the aggregate's output holds only its aggregate columns, named
        // ["agg_Count"] for COUNT(b), so a plain column a beside it is not found. GROUP BY takes a
        // column and ORDER BY a column or an alias, but an expression such as a + 1, or an
        // aggregate call that is not in the SELECT list, is refused with its logical form.
        Result<PhysicalPlan> plan = physical(c.sql);
        // The streamed message, and with it the *plan dereference, is evaluated only when the
        // assertion fails, which is exactly when a plan came back. ASSERT_FALSE then ends the
        // whole test, so the entries after a statement that plans go unchecked until that
        // statement is refused again.
        ASSERT_FALSE(plan.has_value()) << c.sql << " planned as " << debug_string(*plan);
        // Compares only the prefix with std::string::starts_with, so text past each entry, such as
        // a hint or a parser rendering, may change without failing; on failure both the whole
        // message and the wanted prefix are printed. Statements outside the supported kinds, SHOW
        // TABLES, CREATE SCHEMA and CREATE OR REPLACE FUNCTION among them, share the Statement
        // type message.
        EXPECT_TRUE(plan.error().display().starts_with(c.error))
            << c.sql << "\n  got:  " << plan.error().display() << "\n  want: " << c.error;
    }
}

}  // namespace
}  // namespace vyk::sql
