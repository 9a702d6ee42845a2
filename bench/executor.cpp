// SQL queries over one million rows, run as the engine runs a query: the
// SQL text parsed, planned, optimized and planned physically, its operator
// tree built by build_operator and drained; beside the same SQL texts on
// DuckDB as a reference (set VYK_DUCKDB_LIB to its libduckdb.so;
// scripts/bench_sql.sh installs it and runs this program).
//
// Table t: id Int64 (the key), grp Int64 (16 values), val Int64, price
// Float64, name Utf8 (1000 short values); table d: id Int64 (100000 rows),
// weight Int64, label Utf8. Each table lies in the columnar cache as four
// shard tables of batches of at most 65536 rows.
#include <benchmark/benchmark.h>

#include "duckdb_reference.hpp"
#include "support/sql_queries.hpp"

#include "columnar/builder.hpp"
#include "query/executor/build_operator.hpp"
#include "query/optimizer/rule_list.hpp"
#include "query/parser/parser.hpp"
#include "query/planner/logical/plan_logical.hpp"
#include "query/planner/physical/plan_physical.hpp"

namespace {

using namespace vyk;
using namespace vyk::sql;
using namespace vyk::columnar;
using vyk::bench::DuckDb;
using vyk::bench::kDimensionRows;
using vyk::bench::kQueries;
using vyk::bench::kRows;

// Row i of each table goes to shard i % 4, stored under "<table>__shard_<n>". build() names the
// shards the same way.
constexpr int64_t kShards = 4;
constexpr size_t kBatchRows = 65536;

// Rows of one shard table, cut into batches.
template <class Row>
std::vector<RecordBatchRef> shard_batches(const SchemaRef& schema, int64_t rows, int64_t shard, Row&& append_row) {
    // Example: shard 1 of 1M rows starts batches at ids 1 and 262145. Each batch has up to 65536
    // ids in steps of 4, so the shard's 250000 rows make batches of 65536, 65536, 65536 and 53392.
    std::vector<RecordBatchRef> out;
    for (int64_t first = shard; first < rows; first += int64_t(kBatchRows) * kShards) {
        std::vector<int64_t> ids;
        // The inner loop stops at the table's end or at a full batch. The outer step of kBatchRows
        // * kShards then starts the next batch just after the last id taken.
        for (int64_t i = first; i < rows && ids.size() < kBatchRows; i += kShards) ids.push_back(i);
        out.push_back(append_row(schema, ids));
    }
    return out;
}

// The state build_operator reads. tables() fills only cache and schemas; table_batches and
// access_history keep their default contents.
struct Tables {
    ColumnarCache cache;
    TableBatchMap table_batches;
    SchemaMap schemas;
    RwLocked<AccessHistory> access_history;
    // Stateless optimizer rules plus tier pruning. The pruning gets an empty policy map.
    OptimizerRules rules = [] {
        OptimizerRules rules = stateless_rules();
        push_tier_pruning(rules, std::make_shared<TablePolicyMap>());
        return rules;
    }();
};

Tables& tables() {
    // Built once behind a static pointer on first call. BM_Executor calls tables() before its
    // loop, so filling a million rows is never timed.
    static Tables* t = [] {
        auto* out = new Tables;
        auto t_schema = make_schema({make_field("id", TypeId::Int64), make_field("grp", TypeId::Int64),
                                     make_field("val", TypeId::Int64), make_field("price", TypeId::Float64),
                                     make_field("name", TypeId::Utf8)});
        auto d_schema = make_schema({make_field("id", TypeId::Int64), make_field("weight", TypeId::Int64),
                                     make_field("label", TypeId::Utf8)});
        for (int64_t shard = 0; shard < kShards; ++shard) {
            out->cache.put("t__shard_" + std::to_string(shard),
                           shard_batches(t_schema, kRows, shard, [](const SchemaRef& s, const std::vector<int64_t>& ids) {
                               PrimitiveBuilder<int64_t> id(TypeId::Int64), grp(TypeId::Int64), val(TypeId::Int64);
                               PrimitiveBuilder<double> price(TypeId::Float64);
                               BinaryBuilder name(TypeId::Utf8);
                               for (int64_t i : ids) {
                                   id.append(i);
                                   // These formulas match the CREATE TABLE statements in
                                   // BM_DuckDb, so both engines answer over equal data. grp has 16
                                   // values and name has 1000 ("n0" to "n999").
                                   grp.append(i % 16);
                                   val.append((i * 7919) % 1000000);
                                   price.append(double(i % 10007) * 0.25);
                                   name.append("n" + std::to_string(i % 1000));
                               }
                               return *RecordBatch::make(s, {id.finish(), grp.finish(), val.finish(), price.finish(),
                                                             *name.finish()});
                           }));
            // Table d uses the same sharding over kDimensionRows ids, with weight = id % 1000 and
            // label = "label" + id.
            out->cache.put("d__shard_" + std::to_string(shard),
                           shard_batches(d_schema, kDimensionRows, shard,
                                         [](const SchemaRef& s, const std::vector<int64_t>& ids) {
                                             PrimitiveBuilder<int64_t> id(TypeId::Int64), weight(TypeId::Int64);
                                             BinaryBuilder label(TypeId::Utf8);
                                             for (int64_t i : ids) {
                                                 id.append(i);
                                                 weight.append(i % 1000);
                                                 label.append("label" + std::to_string(i));
                                             }
                                             return *RecordBatch::make(s, {id.finish(), weight.finish(),
                                                                           *label.finish()});
                                         }));
        }
        // Both schemas are registered under the names the SQL uses, so plan_physical can resolve t
        // and d.
        out->schemas.write([&](TableSchemaMap& map) {
            map["t"] = t_schema;
            map["d"] = d_schema;
        });
        return out;
    }();
    return *t;
}

// The operator tree of one query, as the engine plans and builds it.
Result<OperatorPtr> build(const char* sql) {
    Tables& t = tables();
    // Only the first parsed statement is planned; each text in kQueries is treated as one query.
    VYK_ASSIGN(auto statements, parse_sql(sql));
    AliasMap aliases;
    // The engine's steps in order: the logical plan, then the optimizer rules over it, then the
    // physical plan. Any failure returns its error.
    VYK_ASSIGN(LogicalPlan logical, plan_logical(statements.front(), aliases));
    VYK_ASSIGN(logical, apply_rules(t.rules, std::move(logical)));
    VYK_ASSIGN(PhysicalPlan physical, plan_physical(t.schemas, std::move(logical)));
    auto shards = [](std::string_view table) {
        std::vector<std::string> names;
        for (int64_t s = 0; s < kShards; ++s) names.push_back(std::string(table) + "__shard_" + std::to_string(s));
        return names;
    };
    // An empty map shared by all calls, so every relation is read from the columnar cache.
    static const StoredRelationMap kNoStoredRelations;
    return build_operator(physical,
                          {shards, t.cache, t.table_batches, t.schemas, t.access_history, kNoStoredRelations});
}

// Drains the tree by calling next() until it yields no batch. It sums the rows on the way and
// returns the first error.
Result<size_t> run(const char* sql) {
    VYK_ASSIGN(OperatorPtr root, build(sql));
    size_t rows = 0;
    while (true) {
        VYK_ASSIGN(auto batch, root->next());
        if (!batch) return rows;
        rows += batch->num_rows();
    }
}

void BM_Executor(benchmark::State& state) {
    // The argument indexes kQueries, from 0 to 4.
    int q = int(state.range(0));
    tables();
    size_t rows = 0;
    for (auto _ : state) {
        auto answered = run(kQueries[q]);
        if (!answered) {
            // An error skips the whole row with the engine's message rather than timing a partial
            // run.
            state.SkipWithError(answered.error().display().c_str());
            return;
        }
        // The row count of the last iteration is reported as the "rows" counter, to check it
        // against the reference.
        rows = *answered;
    }
    state.SetLabel(kQueries[q]);
    state.counters["rows"] = double(rows);
}

// DuckDB with its default threads (0) or one thread.
void BM_DuckDb(benchmark::State& state) {
    int q = int(state.range(0));
    // Two cached connections: index 0 for DuckDB's default threads and index 1 for one thread.
    // Each is opened and filled once, then reused by all five queries.
    static std::optional<DuckDb> dbs[2];
    auto& db = dbs[state.range(1) == 1];
    if (!db) {
        db = DuckDb::open(unsigned(state.range(1)));
        if (!db) {
            state.SkipWithError("set VYK_DUCKDB_LIB to DuckDB's libduckdb.so");
            return;
        }
        // Same formulas as tables(), built with DuckDB's range(). Creating the tables happens
        // before the loop and is not timed.
        db->run("CREATE TABLE t AS SELECT i AS id, i % 16 AS grp, (i * 7919) % 1000000 AS val, "
                "CAST(i % 10007 AS DOUBLE) * 0.25 AS price, 'n' || CAST(i % 1000 AS VARCHAR) AS name "
                "FROM range(" + std::to_string(kRows) + ") r(i)");
        db->run("CREATE TABLE d AS SELECT i AS id, i % 1000 AS weight, 'label' || CAST(i AS VARCHAR) AS label "
                "FROM range(" + std::to_string(kDimensionRows) + ") r(i)");
    }
    // Each iteration runs the full query text; the result is materialised and dropped by run().
    for (auto _ : state)
        if (!db->run(kQueries[q])) state.SkipWithError("query failed");
    state.SetLabel(kQueries[q]);
}

// Five rows for the engine, and ten for DuckDB: five queries with two thread settings each.
BENCHMARK(BM_Executor)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuckDb)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
