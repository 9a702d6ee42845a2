// The two kinds of named views of a database and their registries.
//
// A plain view is a name and a SQL text, kept in the database's `views` map
// (name -> definition) and substituted into the queries that read it. A
// materialized view is a name, a SQL text, the tables that text reads, and
// the result of its last refresh, kept in the MaterializedViewRegistry.
//
// Names are stored and looked up lower-cased (full Unicode lower-casing), so
// every operation here lower-cases the name it is given; error texts quote
// the name as the caller passed it. A materialized view also keeps the name
// it was created under, which a statement's table name must equal exactly
// to mean the view ahead of any table, as a plain view's
// (catalog/plain_view.hpp).
//
// Due set. After a write to a table, `update_dependent_views` adds the views
// built on it to `due` under `due_mutex` and wakes one waiter of
// `due_signal`; the refresher takes the whole set under the same mutex.
// Nobody takes a lock of `definitions` while holding `due_mutex`. `closed`
// (under `due_mutex` too) is set once, when the database goes: the refresher
// then ends instead of waiting for marks that will never come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/plain_view.hpp"
#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "util/mutex.hpp"
#include "util/rw_locked.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

struct MaterializedView {
    std::string name;  // as the CREATE MATERIALIZED VIEW statement wrote it
    std::string sql;
    std::optional<uint64_t> refresh_every;  // seconds a stored result stays fresh
    std::optional<columnar::RecordBatchList> stored_result;  // absent until refreshed
    std::optional<std::chrono::steady_clock::time_point> last_refresh;
    std::vector<std::string> source_tables;  // lower-cased, sorted, distinct
};

// One registered definition. CREATE MATERIALIZED VIEW registers a new one
// even under a name already taken, so a definition's SQL never changes.
using MaterializedViewRef = std::shared_ptr<RwLocked<MaterializedView>>;

struct MaterializedViewRegistry {
    ShardedMap<MaterializedViewRef> definitions;
    Mutex due_mutex;
    std::set<std::string> due VYK_GUARDED_BY(due_mutex);
    std::condition_variable due_signal;
    bool closed VYK_GUARDED_BY(due_mutex) = false;
    uint64_t refresh_delay_ms = 1000;
};

// Plain views (catalog/plain_view.hpp).
void register_view(ViewMap& views, std::string_view name, std::string definition);
// Fails with InvalidArguments "뷰 '{}' 를 찾을 수 없음" when there is no such view.
Status unregister_view(ViewMap& views, std::string_view name);
bool has_view(const ViewMap& views, std::string_view name);

// The tables a materialized view's SQL reads: the word after each FROM and
// JOIN (split at white space), stripped of "(", ")", "," and ";" at both
// ends, lower-cased, sorted and distinct; "select" (a subquery) is skipped.
std::vector<std::string> materialized_view_sources(std::string_view sql);

// Stores a view without a result, replacing any view of that name.
void register_materialized_view(MaterializedViewRegistry& registry, std::string_view name, std::string sql,
                                std::optional<uint64_t> refresh_every);
// Answers whether there was a view to remove. A due mark stays.
bool remove_materialized_view(MaterializedViewRegistry& registry, std::string_view name);
// The definition registered under the name, or null. A refresh reads the
// SQL through it and stores its result through it.
MaterializedViewRef find_materialized_view(const MaterializedViewRegistry& registry, std::string_view name);
// Replaces the stored result of `view` (the batches of a refresh of its SQL
// and the schema of their rows) and stamps the refresh time. `view` must
// still be the definition registered under `name`: a view dropped, or
// dropped and created again, while its refresh ran fails with
// InvalidArguments "'{}' 구체화된 뷰를 찾을 수 없음", so that no definition
// takes a result that another definition's SQL gave.
Status store_view_batches(MaterializedViewRegistry& registry, std::string_view name, const MaterializedViewRef& view,
                          columnar::RecordBatchList result);

// The name the materialized view registered under `name` was created
// under; nullopt when there is none.
std::optional<std::string> materialized_view_name(const MaterializedViewRegistry& registry, std::string_view name);

// A stored result, read together with the name of the view that holds it.
struct FreshViewResult {
    std::string view_name;  // as created
    columnar::RecordBatchList result;
};

// The stored result of the materialized view `name`, when it has one that
// is fresh: refreshed, and either without REFRESH EVERY or refreshed fewer
// than that many whole seconds before `now`. Batches are shared, not copied.
std::optional<FreshViewResult> read_materialized_view(
    const MaterializedViewRegistry& registry, std::string_view name,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// InvalidArguments "'{name}' 구체화된 뷰를 찾을 수 없음".
EngineError materialized_view_not_found(std::string_view name);

// Marks due the materialized views whose sources hold the base name of the
// written `table`, lower-cased: the table of a shard table
// (catalog/storage_table_name.hpp), so that a shard child counts for its
// parent, else the name itself (a partition child keeps its full name).
// Wakes one refresher per view marked. Free when there are no materialized
// views.
void update_dependent_views(MaterializedViewRegistry& registry, std::string_view table);

// Called once when the database goes: wakes the refresher for good.
void close_view_registry(MaterializedViewRegistry& registry);

}  // namespace vyk
