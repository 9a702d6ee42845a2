/*
 * Dispatches one parsed statement to the planner of its kind: a query goes to SELECT planning
 * along with the view, schema and materialized-view maps; each listed statement kind goes to its
 * own planner; any other node goes to plan_custom with the whole statement.
 */
#include "query/planner/logical/plan_logical.hpp"

#include "common/overloaded.hpp"
#include "query/planner/logical/statements.hpp"

namespace vyk::sql {

Result<LogicalPlan> plan_logical(const ast::Statement& statement, AliasMap& aliases, const ViewMap* views,
                                 const SchemaMap* schemas, const MaterializedViewNames* materialized) {
    return std::visit(Overloaded{
                          [&](const ast::Query& query) {
                              // A fresh expansion record per statement, so the view chain starts
                              // empty and the expansion count starts at zero; views expanded
                              // inside this query share it through plan_select.
                              ViewExpansion expansion;
                              return plan_select(query, aliases, views, materialized, schemas, expansion);
                          },
                          [](const ast::Insert& insert) { return plan_insert(insert); },
                          [](const ast::Update& update) { return plan_update(update); },
                          [](const ast::Delete& del) { return plan_delete(del); },
                          [](const ast::CreateTable& create) { return plan_create_table(create); },
                          [](const ast::CreateIndex& create) { return plan_create_index(create); },
                          [](const ast::AlterTable& alter) { return plan_alter_table(alter); },
                          [](const ast::Drop& drop) { return plan_drop(drop); },
                          [&](const auto&) { return plan_custom(statement); },
                      },
                      statement.node);
}

}  // namespace vyk::sql
