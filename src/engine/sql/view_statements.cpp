/*
 * Runs the view statements that read_view_statement recognizes against the database's view
 * registries, and gives each query a fixed view of the materialized views it names.
 * answer_view_statement reads the text, runs it through `run` and answers a rows-affected result.
 * REFRESH re-enters execute_sql_with_schema, bounded by a per-thread nesting count.
 * QueryMaterializedViews caches each lower-cased name's lookup in read_ on first use. Both its
 * names_ callback and relations go through that cache, so name resolution and scans see the same
 * view and result.
 */
#include "engine/sql/view_statements.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "engine/database.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/sql/view_statement_text.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

// How many REFRESH statements run inside one another on this thread.
thread_local int refresh_depth = 0;

// Calls `fn(table name)` for each scan of `plan`.
template <class Fn>
void for_each_scanned_table(const LogicalPlan& plan, Fn&& fn) {
    using L = LogicalPlan;
    // Walks the plan tree depth first; a node kind not listed falls to the generic lambda, which
    // adds no scans and visits no children.
    std::visit(Overloaded{
                   [&](const L::TableScan& n) { fn(n.table_name); },
                   [&](const L::Join& n) {
                       for_each_scanned_table(*n.left, fn);
                       for_each_scanned_table(*n.right, fn);
                   },
                   [&](const L::Projection& n) { for_each_scanned_table(*n.input, fn); },
                   [&](const L::Filter& n) { for_each_scanned_table(*n.input, fn); },
                   [&](const L::Aggregate& n) { for_each_scanned_table(*n.input, fn); },
                   [&](const L::Sort& n) { for_each_scanned_table(*n.input, fn); },
                   [&](const L::Limit& n) { for_each_scanned_table(*n.input, fn); },
                   [](const auto&) {},
               },
               plan.node);
}

Status refresh_materialized_view(Database& db, const std::string& name) {
    // The result goes to the definition whose SQL ran, never to one that a
    // DROP and CREATE put under the name meanwhile.
    const MaterializedViewRef view = find_materialized_view(*db.materialized_views, name);
    // A missing view fails before the nesting depth is checked.
    if (!view) return fail(materialized_view_not_found(name));
    // The SQL is copied out by value, so execution works on its own string.
    const std::string sql = view->read([](const MaterializedView& v) { return v.sql; });
    // With kMaxRefreshDepth at 16, a refresh that finds the depth already at 16 fails, so at most
    // 16 refreshes nest on one thread.
    if (refresh_depth >= kMaxRefreshDepth) {
        return fail(err::InvalidOperation{"Materialized view refreshes nest more than " +
                                              std::to_string(kMaxRefreshDepth) + " deep",
                                          "REFRESH MATERIALIZED VIEW " + name});
    }
    // The count is raised only around the execution, where a view's SQL may refresh another view.
    // It is lowered before the result is checked, so a failure leaves it as it was.
    ++refresh_depth;
    Result<columnar::RecordBatchList> result = execute_sql_with_schema(db, sql);
    --refresh_depth;
    if (!result) return fail(std::move(result).error());
    // `view` is the definition found above, so the batches are stored for it and not for whatever
    // the name holds now.
    return store_view_batches(*db.materialized_views, name, view, *std::move(result));
}

// Each statement kind maps to one registry call; both CREATEs succeed unconditionally, replacing
// any view of that name.
Status run(Database& db, const ViewStatementText& statement) {
    return std::visit(
        Overloaded{
            [&](const CreateViewText& s) -> Status {
                register_view(db.views, s.name, s.definition);
                return {};
            },
            [&](const DropViewText& s) -> Status {
                // With IF EXISTS, a missing view is success; without it, the status of
                // unregister_view is answered.
                if (s.if_exists && !has_view(db.views, s.name)) return {};
                return unregister_view(db.views, s.name);
            },
            [&](const CreateMaterializedViewText& s) -> Status {
                register_materialized_view(*db.materialized_views, s.name, s.sql, s.refresh_every);
                return {};
            },
            [&](const DropMaterializedViewText& s) -> Status {
                // remove_materialized_view answers false when no view had the name, which becomes
                // a not-found error.
                if (!remove_materialized_view(*db.materialized_views, s.name)) {
                    return fail(materialized_view_not_found(s.name));
                }
                return {};
            },
            [&](const RefreshMaterializedViewText& s) { return refresh_materialized_view(db, s.name); },
        },
        statement);
}

}  // namespace

// A refusal from the reader and a failure from `run` are both answered as failures; success
// answers rows_affected_result.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql) {
    if (std::optional<Result<ViewStatementText>> statement = read_view_statement(sql)) {
        if (!*statement) return fail(std::move(*statement).error());
        if (Status done = run(db, **statement); !done) return fail(std::move(done).error());
        return rows_affected_result();
    }
    return std::nullopt;
}

MaterializedViewNames materialized_view_names(const Database& db) {
    // The callback holds `db` by reference and looks each lower-cased name up anew on every call,
    // with no cache.
    return [&db](const std::string& lowered) { return materialized_view_name(*db.materialized_views, lowered); };
}

QueryMaterializedViews::QueryMaterializedViews(const Database& db)
    : db_(db), names_([this](const std::string& lowered) -> std::optional<std::string> {
          const std::optional<ViewRead>& view = read(lowered);
          if (!view) return std::nullopt;
          return view->name;
      }) {}

const std::optional<QueryMaterializedViews::ViewRead>& QueryMaterializedViews::read(const std::string& lowered) const {
    // A name that is no materialized view is cached too, as nullopt, so it is also looked up only
    // once.
    auto it = read_.find(lowered);
    if (it != read_.end()) return it->second;
    // The fresh result first, then the name of a view without one: a
    // refresh that comes between leaves the view read as it was before.
    std::optional<ViewRead> view;
    if (std::optional<FreshViewResult> fresh = read_materialized_view(*db_.materialized_views, lowered)) {
        view = ViewRead{std::move(fresh->view_name), std::move(fresh->result)};
    } else if (std::optional<std::string> name = materialized_view_name(*db_.materialized_views, lowered)) {
        view = ViewRead{std::move(*name), std::nullopt};
    }
    // References into an unordered_map survive later insertions and rehashes, so the returned
    // reference stays valid while the object lives.
    return read_.emplace(lowered, std::move(view)).first->second;
}

Result<StoredRelationMap> QueryMaterializedViews::relations(const LogicalPlan& plan) const {
    StoredRelationMap relations;
    // The planner looked up the name of every scan: when none found a
    // materialized view, no scan means one.
    if (std::none_of(read_.begin(), read_.end(), [](const auto& entry) { return entry.second.has_value(); })) {
        return relations;
    }
    Status resolved;
    for_each_scanned_table(plan, [&](const std::string& table) {
        // After the first failure the remaining scans are skipped, and a table scanned twice, as
        // in a self-join, is resolved once.
        if (!resolved || relations.contains(table)) return;
        Result<std::optional<NamedRelation>> relation =
            resolve_relation(db_.table_schemas.get(), &db_.views, &names_, table);
        if (!relation) {
            resolved = fail(std::move(relation).error());
            return;
        }
        // Scans that resolve to no relation, or to a table or plain view, are left to ordinary
        // scanning.
        if (!*relation || !(*relation)->materialized) return;
        const ViewRead& view = *read(to_lower(table));
        // A fresh result is copied in under the scan's name as written. A stale one leaves the
        // scan on the table of exactly that name, which registered_schema checks, and otherwise
        // answers TableNotFound.
        if (view.fresh_result) {
            relations.emplace(table, *view.fresh_result);
        } else if (!registered_schema(*db_.table_schemas, table)) {
            resolved = fail(err::TableNotFound{table});
        }
    });
    if (!resolved) return fail(std::move(resolved).error());
    return relations;
}

}  // namespace vyk::sql
