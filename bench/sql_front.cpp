// The front of an INSERT as vyk_execute_sql runs it, per row: parsing the
// benchmark's load statements (1000 rows each, see support/sql_inserts.hpp)
// and planning them (logical planner, the optimizer rules, physical
// planner), each with the destruction of what it made.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "support/sql_inserts.hpp"

#include "columnar/data_type.hpp"
#include "query/optimizer/rule_list.hpp"
#include "query/parser/parser.hpp"
#include "query/planner/logical/plan_logical.hpp"
#include "query/planner/physical/plan_physical.hpp"

namespace {

using namespace vyk;
using namespace vyk::sql;

// A few statements from across the load, so the numbers have the widths the
// load gives them.
const std::vector<std::string>& statements() {
    static const auto texts = [] {
        // A load keeps its heap busy, so freeing a statement's tree never
        // gives pages back to the kernel there; here it would, each round,
        // and the rounds would time page faults instead of the front.
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        std::vector<std::string> out;
        for (int64_t first : {0, 250'000, 500'000, 999'000}) {
            auto one = bench::insert_texts("t", first, bench::kRowsPerStatement, bench::fact_row_text);
            out.push_back(std::move(one.front()));
        }
        return out;
    }();
    return texts;
}

void BM_ParseInsert(benchmark::State& state) {
    const auto& texts = statements();
    size_t i = 0;
    for (auto _ : state) {
        auto parsed = parse_sql(texts[i++ % texts.size()]);
        if (!parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * bench::kRowsPerStatement);
}

void BM_PlanInsert(benchmark::State& state) {
    std::vector<ast::Statement> parsed;
    for (const std::string& text : statements()) parsed.push_back(std::move(parse_sql(text)->front()));
    SchemaMap schemas;
    schemas.write([](auto& map) {
        using columnar::TypeId;
        map["t"] = columnar::make_schema(
            {columnar::make_field("id", TypeId::Int64), columnar::make_field("grp", TypeId::Int64),
             columnar::make_field("val", TypeId::Int64), columnar::make_field("price", TypeId::Float64),
             columnar::make_field("name", TypeId::Utf8)});
    });
    OptimizerRules rules = stateless_rules();
    push_tier_pruning(rules, std::make_shared<TablePolicyMap>());
    size_t i = 0;
    for (auto _ : state) {
        AliasMap aliases;
        auto physical = [&]() -> Result<PhysicalPlan> {
            VYK_ASSIGN(LogicalPlan logical, plan_logical(parsed[i++ % parsed.size()], aliases));
            VYK_ASSIGN(logical, apply_rules(rules, std::move(logical)));
            return plan_physical(schemas, std::move(logical));
        }();
        if (!physical) state.SkipWithError("planning failed");
        benchmark::DoNotOptimize(physical);
    }
    state.SetItemsProcessed(state.iterations() * bench::kRowsPerStatement);
}

BENCHMARK(BM_ParseInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
