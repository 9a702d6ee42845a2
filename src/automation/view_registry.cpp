/*
 * Keeps the database's views. Plain views live in a map, and materialized views live as shared,
 * lock-guarded definitions in the registry's sharded map; both are looked up by lower-cased name.
 * A materialized view's source tables are taken from its SQL at registration. A write to a table
 * marks the views built on it due and wakes the refresher. A stored result is accepted only if the
 * same definition is still registered, and reads answer it only while it is fresh.
 */
#include "automation/view_registry.hpp"

#include <algorithm>

#include "catalog/storage_table_name.hpp"
#include "util/text_case.hpp"

namespace vyk {

namespace {

bool is_fresh(const MaterializedView& view, std::chrono::steady_clock::time_point now) {
    if (!view.last_refresh) return false;
    // Without REFRESH EVERY, a refreshed result stays fresh until it is replaced.
    if (!view.refresh_every) return true;
    // Elapsed time is counted in whole seconds, truncated and clamped at zero. With refresh_every
    // 60, a result 59.9 s old counts as 59 and is fresh, while one 60.0 s old counts as 60 and is
    // stale.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *view.last_refresh).count();
    return static_cast<uint64_t>(std::max<int64_t>(0, elapsed)) < *view.refresh_every;
}

}  // namespace

void register_view(ViewMap& views, std::string_view name, std::string definition) {
    views.insert(to_lower(name), PlainView{std::string(name), std::move(definition)});
}

Status unregister_view(ViewMap& views, std::string_view name) {
    if (!views.erase(to_lower(name))) {
        return fail(err::InvalidArguments{"뷰 '" + std::string(name) + "' 를 찾을 수 없음"});
    }
    return {};
}

bool has_view(const ViewMap& views, std::string_view name) { return views.contains(to_lower(name)); }

std::vector<std::string> materialized_view_sources(std::string_view sql) {
    const std::vector<std::string_view> words = split_white_space(sql);
    std::vector<std::string> sources;
    // The test i + 1 < size keeps words[i + 1] in range and ignores a FROM or JOIN at the very
    // end; an empty text gives no sources.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string keyword = to_upper(words[i]);
        if (keyword != "FROM" && keyword != "JOIN") continue;
        std::string_view next = words[i + 1];
        auto is_punctuation = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';'; };
        while (!next.empty() && is_punctuation(next.front())) next.remove_prefix(1);
        while (!next.empty() && is_punctuation(next.back())) next.remove_suffix(1);
        // For example, "SELECT a FROM Orders JOIN (Items);" gives "orders" and "items". "FROM
        // (SELECT" strips to "select" and is skipped, and the inner FROM supplies the table.
        std::string table = to_lower(next);
        if (table.empty() || table == "select") continue;
        sources.push_back(std::move(table));
    }
    // The list is sorted and distinct so that update_dependent_views can binary_search it.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    return sources;
}

void register_materialized_view(MaterializedViewRegistry& registry, std::string_view name, std::string sql,
                                std::optional<uint64_t> refresh_every) {
    MaterializedView view;
    view.name = std::string(name);
    // The sources are taken before `sql` is moved into the view.
    view.source_tables = materialized_view_sources(sql);
    view.sql = std::move(sql);
    view.refresh_every = refresh_every;
    registry.definitions.insert(to_lower(name), std::make_shared<RwLocked<MaterializedView>>(std::move(view)));
}

bool remove_materialized_view(MaterializedViewRegistry& registry, std::string_view name) {
    return registry.definitions.erase(to_lower(name));
}

MaterializedViewRef find_materialized_view(const MaterializedViewRegistry& registry, std::string_view name) {
    return registry.definitions.get(to_lower(name)).value_or(nullptr);
}

Status store_view_batches(MaterializedViewRegistry& registry, std::string_view name, const MaterializedViewRef& view,
                          columnar::RecordBatchList result) {
    // The check compares pointer identity: a definition created again under the same name is a
    // different object, so a result from the old SQL is refused.
    if (!view || find_materialized_view(registry, name) != view) return fail(materialized_view_not_found(name));
    view->write([&](MaterializedView& v) {
        v.stored_result = std::move(result);
        v.last_refresh = std::chrono::steady_clock::now();
    });
    return {};
}

std::optional<std::string> materialized_view_name(const MaterializedViewRegistry& registry, std::string_view name) {
    auto view = find_materialized_view(registry, name);
    if (!view) return std::nullopt;
    return view->read([](const MaterializedView& v) { return v.name; });
}

std::optional<FreshViewResult> read_materialized_view(const MaterializedViewRegistry& registry,
                                                      std::string_view name,
                                                      std::chrono::steady_clock::time_point now) {
    auto view = find_materialized_view(registry, name);
    if (!view) return std::nullopt;
    // The freshness check and the copy of the result both happen under the view's single read
    // lock, so a concurrent store cannot pair an old stamp with a new result.
    return view->read([&](const MaterializedView& v) -> std::optional<FreshViewResult> {
        if (!is_fresh(v, now) || !v.stored_result) return std::nullopt;
        return FreshViewResult{v.name, *v.stored_result};
    });
}

void update_dependent_views(MaterializedViewRegistry& registry, std::string_view table) {
    // Skips parsing the table name when no materialized views exist.
    if (registry.definitions.empty()) return;
    const std::optional<StorageTableName> storage = parse_storage_table_name(table);
    // A write to a shard child resolves to its parent table's name, so the views built on the
    // parent are marked.
    const std::string base =
        to_lower(storage && storage->kind == StorageTableKind::Shard ? storage->table : table);
    std::vector<std::string> marked;
    // Names are gathered first and `due_mutex` is taken only afterwards, so a definition's lock is
    // never held together with it.
    registry.definitions.for_each([&](const std::string& name, const auto& view) {
        const bool built_on_table = view->read([&](const MaterializedView& v) {
            return std::binary_search(v.source_tables.begin(), v.source_tables.end(), base);
        });
        if (built_on_table) marked.push_back(name);
    });
    // Each name takes the lock and notifies one waiter on its own; the set keeps a name that is
    // marked twice only once.
    for (std::string& name : marked) {
        MutexLock lock(registry.due_mutex);
        registry.due.insert(std::move(name));
        registry.due_signal.notify_one();
    }
}

EngineError materialized_view_not_found(std::string_view name) {
    return err::InvalidArguments{"'" + std::string(name) + "' 구체화된 뷰를 찾을 수 없음"};
}

void close_view_registry(MaterializedViewRegistry& registry) {
    {
        // `closed` is set under the mutex, so a waiter that has just tested it cannot miss the
        // change before it waits; notify_all after the release wakes every waiter.
        MutexLock lock(registry.due_mutex);
        registry.closed = true;
    }
    registry.due_signal.notify_all();
}

}  // namespace vyk
