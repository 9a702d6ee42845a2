// Feeds arbitrary bytes to the SQL parser and plans what it parses. Any input
// must give statements or an error; every statement parsed must print as
// text that parses back to the same tree, and must have a debug rendering.
// Each statement then goes through the logical planner, the optimizer rules
// and the physical planner over a small catalogue with views; any of them
// may refuse it, none may crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "columnar/data_type.hpp"
#include "query/optimizer/rule_list.hpp"
#include "query/parser/debug.hpp"
#include "query/parser/parser.hpp"
#include "query/parser/printer.hpp"
#include "query/planner/logical/plan_logical.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "query/planner/plan_debug.hpp"

namespace {

struct Catalogue {
    vyk::sql::SchemaMap schemas;
    vyk::ViewMap views;
    vyk::OptimizerRules rules;

    Catalogue() {
        using vyk::columnar::TypeId;
        using vyk::columnar::make_field;
        schemas.write([](auto& map) {
            map["t"] = vyk::columnar::make_schema({make_field("a", TypeId::Int64), make_field("b", TypeId::Utf8)});
            map["u"] = vyk::columnar::make_schema({make_field("a", TypeId::Int32), make_field("c", TypeId::Float64)});
        });
        views.insert("v", {"v", "SELECT a AS x, b FROM t WHERE a > 1"});
        views.insert("w", {"w", "SELECT x, COUNT(*) AS n FROM v GROUP BY x"});
        views.insert("loop", {"loop", "SELECT * FROM loop"});
        rules = vyk::stateless_rules();
        vyk::push_tier_pruning(rules, std::make_shared<vyk::TablePolicyMap>());
    }
};

void plan(const Catalogue& catalogue, const vyk::sql::ast::Statement& statement) {
    vyk::sql::AliasMap aliases;
    auto logical = vyk::sql::plan_logical(statement, aliases, &catalogue.views);
    if (!logical) return;
    (void)vyk::sql::debug_string(*logical);
    auto optimized = vyk::apply_rules(catalogue.rules, *std::move(logical));
    if (!optimized) return;
    auto physical = vyk::sql::plan_physical(catalogue.schemas, *std::move(optimized));
    if (physical) (void)vyk::sql::debug_string(*physical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Catalogue catalogue;
    std::string_view sql(reinterpret_cast<const char*>(data), size);
    auto parsed = vyk::sql::parse_sql(sql);
    if (!parsed) return 0;
    for (const auto& statement : *parsed) {
        std::string printed = vyk::sql::to_sql(statement);
        auto reparsed = vyk::sql::parse_sql(printed);
        if (!reparsed || reparsed->size() != 1 || !(reparsed->front() == statement)) std::abort();
        (void)vyk::sql::debug_string(statement);
        plan(catalogue, statement);
    }
    return 0;
}
