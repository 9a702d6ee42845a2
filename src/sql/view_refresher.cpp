/*
 * Runs the refresher thread, which only waits for the registry to close; the destructor closes it
 * under the mutex, wakes every waiter, then joins or detaches the thread.
 */
#include "sql/view_refresher.hpp"

#include <mutex>

namespace vyk {

void refresh_loop(const std::shared_ptr<MaterializedViewRegistry>& registry, const std::weak_ptr<Database>&) {
    std::unique_lock lock(registry->due_mutex);
    // The predicate, checked under the mutex, covers spurious wakeups and a close made before the
    // wait began.
    registry->due_changed.wait(lock, [&] { return registry->closed; });
}

Result<ViewRefresher> ViewRefresher::start(std::shared_ptr<MaterializedViewRegistry> registry,
                                           std::weak_ptr<Database> db) {
    VYK_ASSIGN(Thread thread, spawn_thread("vyk-mv-refresh", [registry, db = std::move(db)] { refresh_loop(registry, db); }));
    return ViewRefresher(std::move(registry), std::move(thread));
}

ViewRefresher::~ViewRefresher() {
    if (!registry_) return;
    {
        std::lock_guard lock(registry_->due_mutex);
        registry_->closed = true;
    }
    registry_->due_changed.notify_all();
    if (thread_.is_current())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace vyk
