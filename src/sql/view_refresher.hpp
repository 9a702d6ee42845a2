// The materialized-view refresher of a file-based database: the thread
// "vyk-mv-refresh", started by the file-based constructor with a shared
// reference to the database's MaterializedViewRegistry and a weak one to the
// database.
//
// `refresh_loop` is the thread's whole body. It runs until the registry is
// closed; for now it waits for nothing else, and the view subsystem gives it
// the refreshing of due views. The running thread is owned by a
// `ViewRefresher` member of the Database: dropping it closes the registry
// and joins the thread, so no thread of a closed database lives on. Should
// the last reference to the database be dropped on the refresher itself, it
// cannot join itself and is detached instead; it then ends at once, the
// registry being closed.
#pragma once

#include <memory>

#include "common/error.hpp"
#include "sql/view_registry.hpp"
#include "util/thread.hpp"

namespace vyk {

class Database;

void refresh_loop(const std::shared_ptr<MaterializedViewRegistry>& registry, const std::weak_ptr<Database>& db);

class ViewRefresher {
public:
    // Starts "vyk-mv-refresh"; fails with the thread's error.
    static Result<ViewRefresher> start(std::shared_ptr<MaterializedViewRegistry> registry, std::weak_ptr<Database> db);

    ViewRefresher(ViewRefresher&&) = default;
    ViewRefresher& operator=(ViewRefresher&&) = delete;
    ~ViewRefresher();

private:
    ViewRefresher(std::shared_ptr<MaterializedViewRegistry> registry, Thread thread)
        : registry_(std::move(registry)), thread_(std::move(thread)) {}

    std::shared_ptr<MaterializedViewRegistry> registry_;
    Thread thread_;
};

}  // namespace vyk
