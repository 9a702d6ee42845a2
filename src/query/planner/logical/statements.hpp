// The planners of the statement kinds, as plan_logical dispatches to them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "query/planner/logical/plan_logical.hpp"

namespace vyk::sql {

// The views that one statement's planning has expanded.
struct ViewExpansion {
    // The lower-cased names of the views whose queries are being planned
    // around the current one, outermost first.
    std::vector<std::string> chain;
    std::size_t count = 0;
};

// SELECT, with the views it names planned as their queries.
Result<LogicalPlan> plan_select(const ast::Query& query, AliasMap& aliases, const ViewMap* views,
                                const MaterializedViewNames* materialized, const SchemaMap* schemas,
                                ViewExpansion& expansion);

Result<LogicalPlan> plan_insert(const ast::Insert& insert);
Result<LogicalPlan> plan_update(const ast::Update& update);
Result<LogicalPlan> plan_delete(const ast::Delete& del);

Result<LogicalPlan> plan_create_table(const ast::CreateTable& create);
Result<LogicalPlan> plan_create_index(const ast::CreateIndex& create);
Result<LogicalPlan> plan_alter_table(const ast::AlterTable& alter);
Result<LogicalPlan> plan_drop(const ast::Drop& drop);

// The storage policy of CREATE TABLE ... WITH (options).
TablePolicy plan_table_policy(const std::vector<ast::SqlOption>& options);

// Any other statement: CREATE FUNCTION, CREATE TRIGGER and CREATE JOB read
// from the statement's printed text, or a refusal.
Result<LogicalPlan> plan_custom(const ast::Statement& statement);

}  // namespace vyk::sql
