// The statements about views, which execute_sql answers on the text itself
// before anything is parsed (their grammar and refusals are in
// view_statement_text.hpp), and the stored results of materialized views
// that queries read.
//
// Each view statement answers one row "rows_affected" 1 and records no
// latency. CREATE VIEW stores or replaces a plain view; DROP VIEW removes
// one (IF EXISTS: quietly none); CREATE MATERIALIZED VIEW stores or replaces
// a view without a result, running nothing; DROP MATERIALIZED VIEW removes
// one; REFRESH MATERIALIZED VIEW runs the view's SQL through execute_sql and
// stores its batches with the schema of their rows (a failure keeps the
// older result) into the definition whose SQL it ran: when the view was
// dropped, or dropped and created again, meanwhile, the refresh fails as
// for a missing view and stores nothing. A view whose SQL refreshes itself,
// directly or through other views, ends with InvalidOperation once the
// refreshes nest kMaxRefreshDepth deep.
//
// A query resolves its names as every statement does (resolve_relation,
// query/planner/physical/plan_physical.hpp), counting every materialized
// view, fresh or not (materialized_view_names). Wherever a scan's name
// means a materialized view, in FROM or JOIN or in the definition of a
// plain view it reads, the query reads the view's fresh stored result (see
// view_registry.hpp) in place of any table of that name, and its own
// clauses apply to those rows as to a table's. A view never refreshed, or
// whose result is stale, has no result to read: its name then reads the
// table of exactly that name, as a query of the view did before views were
// counted, and fails as a missing table when there is none; a table whose
// name differs from it in case is never read in its place. The statements
// that act on tables refuse a name that means a materialized view.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "automation/view_registry.hpp"
#include "engine/sql/statement_result.hpp"
#include "query/executor/build_operator.hpp"
#include "query/planner/logical_plan.hpp"
#include "query/planner/physical/plan_physical.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

inline constexpr int kMaxRefreshDepth = 16;

// The answer to `sql` (trimmed) when it is a view statement; nullopt when
// execute_sql is to parse and run it.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql);

// The materialized views of the database for resolve_relation: every one,
// fresh or not.
MaterializedViewNames materialized_view_names(const Database& db);

// The materialized views as one query sees them: each view is read once,
// when the query first names it, so that the planners and the scans see the
// same view and result however it is refreshed or dropped meanwhile. Used
// on the thread of one statement.
class QueryMaterializedViews {
public:
    explicit QueryMaterializedViews(const Database& db);
    QueryMaterializedViews(const QueryMaterializedViews&) = delete;
    QueryMaterializedViews& operator=(const QueryMaterializedViews&) = delete;

    // Every materialized view, fresh or not, for resolve_relation.
    const MaterializedViewNames& names() const { return names_; }

    // The stored results of the materialized views that the scans of `plan`
    // mean, under the scans' table names. TableNotFound for a scan whose
    // view has no fresh result and no table has exactly the scan's name.
    Result<StoredRelationMap> relations(const LogicalPlan& plan) const;

private:
    struct ViewRead {
        std::string name;  // as created
        std::optional<columnar::RecordBatchList> fresh_result;
    };

    const std::optional<ViewRead>& read(const std::string& lowered) const;

    const Database& db_;
    mutable std::unordered_map<std::string, std::optional<ViewRead>> read_;  // by name lower-cased
    MaterializedViewNames names_;
};

}  // namespace vyk::sql
