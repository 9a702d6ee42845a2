// SQL queries over one million rows, run by the executor's operator trees
// as the planner builds them, beside the same SQL texts on DuckDB as a
// reference (set VYK_DUCKDB_LIB to its libduckdb.so; scripts/bench_sql.sh
// installs it and runs this program).
//
// Table t: id Int64 (the key), grp Int64 (16 values), val Int64, price
// Float64, name Utf8 (1000 short values); table d: id Int64 (100000 rows),
// weight Int64, label Utf8. Each table lies in the columnar cache as four
// shard tables of batches of at most 65536 rows.
#include <benchmark/benchmark.h>

#include "duckdb_reference.hpp"

#include "columnar/builder.hpp"
#include "sql/executor/aggregate_functions.hpp"
#include "sql/executor/operators/filter.hpp"
#include "sql/executor/operators/hash_aggregate.hpp"
#include "sql/executor/operators/join.hpp"
#include "sql/executor/operators/limit.hpp"
#include "sql/executor/operators/projection.hpp"
#include "sql/executor/operators/sort.hpp"
#include "sql/executor/operators/table_scan.hpp"

namespace {

using namespace vyk;
using namespace vyk::sql;
using namespace vyk::columnar;
using vyk::bench::DuckDb;

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kDimensionRows = 100'000;
constexpr int64_t kShards = 4;
constexpr size_t kBatchRows = 65536;

const char* const kQueries[] = {
    "SELECT COUNT(*) FROM t WHERE val < 500000",
    "SELECT SUM(price), MIN(price), MAX(price) FROM t WHERE val < 100000",
    "SELECT * FROM t ORDER BY val LIMIT 10",
    "SELECT t.id, t.price, d.label FROM t JOIN d ON t.val = d.id WHERE d.weight < 100",
    "SELECT grp, COUNT(*), SUM(val) FROM t GROUP BY grp",
};

// Rows of one shard table, cut into batches.
template <class Row>
std::vector<RecordBatchRef> shard_batches(const SchemaRef& schema, int64_t rows, int64_t shard, Row&& append_row) {
    std::vector<RecordBatchRef> out;
    for (int64_t first = shard; first < rows; first += int64_t(kBatchRows) * kShards) {
        std::vector<int64_t> ids;
        for (int64_t i = first; i < rows && ids.size() < kBatchRows; i += kShards) ids.push_back(i);
        out.push_back(append_row(schema, ids));
    }
    return out;
}

struct Tables {
    ColumnarCache cache;
    TableBatchMap table_batches;
    RwLocked<TableSchemaMap> schemas;
};

Tables& tables() {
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
                                   grp.append(i % 16);
                                   val.append((i * 7919) % 1000000);
                                   price.append(double(i % 10007) * 0.25);
                                   name.append("n" + std::to_string(i % 1000));
                               }
                               return *RecordBatch::make(s, {id.finish(), grp.finish(), val.finish(), price.finish(),
                                                             *name.finish()});
                           }));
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
        out->schemas.write([&](TableSchemaMap& map) {
            map["t"] = t_schema;
            map["d"] = d_schema;
        });
        return out;
    }();
    return *t;
}

// The pieces of operator trees, as the operator-tree builder makes them.
OperatorPtr scan(const std::string& table, std::optional<PhysicalExpr> filter = {}) {
    Tables& t = tables();
    std::vector<std::string> shards;
    for (int64_t s = 0; s < kShards; ++s) shards.push_back(table + "__shard_" + std::to_string(s));
    PhysicalPlan::TableScan node{table, {}, {}, std::move(filter)};
    return *build_table_scan(node, {shards, t.cache, t.table_batches, t.schemas});
}

PhysicalExpr less_than(uint64_t column, int32_t value) {
    return PhysicalExpr::binary(PhysicalExpr::column(column), BinaryOperator::Lt,
                                PhysicalExpr::literal(LiteralValue::int32(value)));
}

// A Final aggregate over a Partial one over `input`, as every SQL aggregate
// is planned.
OperatorPtr two_phase_aggregate(OperatorPtr input, std::vector<uint64_t> group_by, std::vector<AggregateSpec> specs) {
    auto schema_for = [&](const SchemaRef& in, const std::vector<uint64_t>& keys, AggregateMode mode) {
        std::vector<FieldRef> fields;
        for (uint64_t k : keys) fields.push_back(in->field(k));
        for (const auto& s : specs)
            fields.push_back(make_field("agg_" + std::string(debug_name(s.func)), aggregate_output_type(s.func, mode)));
        return make_schema(std::move(fields));
    };
    auto partial_schema = schema_for(input->schema(), group_by, AggregateMode::Partial);
    auto partial = std::make_unique<HashAggregateOperator>(group_by, specs, AggregateMode::Partial, std::move(input),
                                                           partial_schema);
    std::vector<uint64_t> keys;
    std::vector<AggregateSpec> finals = specs;
    for (size_t k = 0; k < group_by.size(); ++k) keys.push_back(k);
    for (size_t i = 0; i < finals.size(); ++i) finals[i].input = keys.size() + i;
    auto final_schema = schema_for(partial_schema, keys, AggregateMode::Final);
    return std::make_unique<HashAggregateOperator>(keys, finals, AggregateMode::Final, std::move(partial),
                                                   final_schema);
}

OperatorPtr project(OperatorPtr input, std::vector<uint64_t> columns) {
    std::vector<PhysicalExpr> exprs;
    std::vector<FieldRef> fields;
    for (uint64_t c : columns) {
        exprs.push_back(PhysicalExpr::column(c));
        fields.push_back(make_field(input->schema()->field(c)->name(), input->schema()->field(c)->type()));
    }
    return std::make_unique<ProjectionOperator>(std::move(exprs), std::move(input), make_schema(std::move(fields)));
}

OperatorPtr query(int q) {
    switch (q) {
        case 0:
            return two_phase_aggregate(scan("t", less_than(2, 500000)), {}, {{std::nullopt, 0, AggregateFunction::Count, true}});
        case 1:
            return two_phase_aggregate(scan("t", less_than(2, 100000)), {},
                                       {{std::nullopt, 3, AggregateFunction::Sum},
                                        {std::nullopt, 3, AggregateFunction::Min},
                                        {std::nullopt, 3, AggregateFunction::Max}});
        case 2: {
            auto sort = std::make_unique<SortOperator>(std::vector<PhysicalSortKey>{{2, true}},
                                                       project(scan("t"), {0, 1, 2, 3, 4}));
            return std::make_unique<LimitOperator>(std::move(sort), 10, 0);
        }
        case 3: {
            // WHERE over a join stays above it: the planner pushes no
            // predicate into a join.
            auto left = scan("t");
            auto right = scan("d");
            std::vector<FieldRef> fields = left->schema()->fields();
            fields.insert(fields.end(), right->schema()->fields().begin(), right->schema()->fields().end());
            auto join = std::make_unique<HashJoinOperator>(std::move(left), std::move(right),
                                                           make_schema(std::move(fields)),
                                                           std::vector<JoinKey>{{2, 0}}, JoinType::Inner);
            auto filter = std::make_unique<FilterOperator>(less_than(6, 100), std::move(join));
            return project(std::move(filter), {0, 3, 7});
        }
        default:
            return project(two_phase_aggregate(scan("t"), {1},
                                               {{std::nullopt, 0, AggregateFunction::Count, true},
                                                {std::nullopt, 2, AggregateFunction::Sum}}),
                           {0, 1, 2});
    }
}

size_t run(Operator& root) {
    size_t rows = 0;
    while (auto batch = *root.next()) rows += batch->num_rows();
    return rows;
}

void BM_Executor(benchmark::State& state) {
    int q = int(state.range(0));
    tables();
    size_t rows = 0;
    for (auto _ : state) {
        auto root = query(q);
        rows = run(*root);
    }
    state.SetLabel(kQueries[q]);
    state.counters["rows"] = double(rows);
}

// DuckDB with its default threads (0) or one thread.
void BM_DuckDb(benchmark::State& state) {
    int q = int(state.range(0));
    static std::optional<DuckDb> dbs[2];
    auto& db = dbs[state.range(1) == 1];
    if (!db) {
        db = DuckDb::open(unsigned(state.range(1)));
        if (!db) {
            state.SkipWithError("set VYK_DUCKDB_LIB to DuckDB's libduckdb.so");
            return;
        }
        db->run("CREATE TABLE t AS SELECT i AS id, i % 16 AS grp, (i * 7919) % 1000000 AS val, "
                "CAST(i % 10007 AS DOUBLE) * 0.25 AS price, 'n' || CAST(i % 1000 AS VARCHAR) AS name "
                "FROM range(" + std::to_string(kRows) + ") r(i)");
        db->run("CREATE TABLE d AS SELECT i AS id, i % 1000 AS weight, 'label' || CAST(i AS VARCHAR) AS label "
                "FROM range(" + std::to_string(kDimensionRows) + ") r(i)");
    }
    for (auto _ : state)
        if (!db->run(kQueries[q])) state.SkipWithError("query failed");
    state.SetLabel(kQueries[q]);
}

BENCHMARK(BM_Executor)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuckDb)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
