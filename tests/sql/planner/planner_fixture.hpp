// A small catalogue and the planning pipeline for the planner tests: SQL
// text to logical plan, to optimized plan, to physical plan.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "columnar/data_type.hpp"
#include "query/optimizer/rule_list.hpp"
#include "query/parser/parser.hpp"
#include "query/planner/logical/plan_logical.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "query/planner/plan_debug.hpp"

namespace vyk::sql {

// Tables t (a Int64, b Int64, name Utf8), u (id Int64, a Int64, price
// Float64), sales (region Utf8, amount Float64) and "Mixed" (Id Int64); the
// view v over t.
class PlannerFixture : public ::testing::Test {
protected:
    PlannerFixture() {
        using columnar::TypeId;
        using columnar::make_field;
        schemas.write([](auto& map) {
            map["t"] = columnar::make_schema({make_field("a", TypeId::Int64), make_field("b", TypeId::Int64),
                                              make_field("name", TypeId::Utf8)});
            map["u"] = columnar::make_schema({make_field("id", TypeId::Int64), make_field("a", TypeId::Int64),
                                              make_field("price", TypeId::Float64)});
            map["sales"] = columnar::make_schema({make_field("region", TypeId::Utf8), make_field("amount", TypeId::Float64)});
            map["Mixed"] = columnar::make_schema({make_field("Id", TypeId::Int64)});
        });
        views.insert("v", {"v", "SELECT a AS x, b FROM t"});
        rules = stateless_rules();
        push_tier_pruning(rules, policies);
    }

    Result<ast::Statement> parse(const std::string& sql) {
        VYK_ASSIGN(auto statements, parse_sql(sql));
        if (statements.size() != 1) return fail(err::InvalidArguments{"expected one statement"});
        return std::move(statements.front());
    }

    Result<LogicalPlan> logical(const std::string& sql) {
        VYK_ASSIGN(auto statement, parse(sql));
        AliasMap aliases;
        return plan_logical(statement, aliases, &views);
    }

    Result<LogicalPlan> optimized(const std::string& sql) {
        VYK_ASSIGN(auto plan, logical(sql));
        return apply_rules(rules, std::move(plan));
    }

    Result<PhysicalPlan> physical(const std::string& sql) {
        VYK_ASSIGN(auto plan, optimized(sql));
        return plan_physical(schemas, std::move(plan));
    }

    // The debug text of a plan, or the display text of the error.
    template <class Plan>
    static std::string text_of(const Result<Plan>& plan) {
        return plan ? debug_string(*plan) : "error: " + plan.error().display();
    }

    SchemaMap schemas;
    ViewMap views;
    std::shared_ptr<TablePolicyMap> policies = std::make_shared<TablePolicyMap>();
    OptimizerRules rules;
};

}  // namespace vyk::sql
