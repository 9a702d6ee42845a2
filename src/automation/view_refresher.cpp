#include "automation/view_refresher.hpp"

#include <chrono>
#include <set>
#include <string>


namespace vyk {

namespace {

// Blocks until a view is due; answers the due names, or nothing once the
// registry is closed. Marks made during the delay join the answer. The
// waits test their conditions in loops here rather than in predicates passed
// to the condition variable, so that the compiler sees those reads made
// under `due_mutex`.
std::optional<std::set<std::string>> take_due_views(MaterializedViewRegistry& registry) {
    MutexLock lock(registry.due_mutex);
    while (!registry.closed && registry.due.empty()) lock.wait(registry.due_signal);
    if (registry.closed) return std::nullopt;
    std::set<std::string> names = std::exchange(registry.due, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(registry.refresh_delay_ms);
    while (!registry.closed && lock.wait_until(registry.due_signal, deadline) == std::cv_status::no_timeout) {}
    if (registry.closed) return std::nullopt;
    names.merge(registry.due);
    registry.due.clear();
    return names;
}

}  // namespace

void refresh_loop(const std::shared_ptr<MaterializedViewRegistry>& registry, const std::weak_ptr<Database>& db,
                  const StatementRunner& run) {
    while (std::optional<std::set<std::string>> names = take_due_views(*registry)) {
        for (const std::string& name : *names) {
            std::shared_ptr<Database> strong = db.lock();
            if (!strong) return;
            (void)run(*strong, "REFRESH MATERIALIZED VIEW " + name);
        }
    }
}

Result<ViewRefresher> ViewRefresher::start(std::shared_ptr<MaterializedViewRegistry> registry,
                                           std::weak_ptr<Database> db, StatementRunner run) {
    VYK_ASSIGN(Thread thread, spawn_thread("vyk-mv-refresh", [registry, db = std::move(db), run = std::move(run)] {
                   refresh_loop(registry, db, run);
               }));
    return ViewRefresher(std::move(registry), std::move(thread));
}

ViewRefresher::~ViewRefresher() {
    if (!registry_) return;
    close_view_registry(*registry_);
    if (thread_.is_current())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace vyk
