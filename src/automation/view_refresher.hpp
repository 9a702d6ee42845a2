// The materialized-view refresher: the thread "vyk-mv-refresh" of a
// file-based database, which renews the views that writes have marked due.
//
// A pass waits until some view is due, takes the whole due set, waits
// `refresh_delay_ms` (marks made meanwhile join the pass, so a burst of
// writes costs one refresh per view), and runs "REFRESH MATERIALIZED VIEW
// {name}" for each name, dropping the answer: a refresh that fails (the view
// was dropped, its SQL fails) is neither reported nor retried.
//
// The thread shares the registry and holds the database only through a weak
// reference, made strong for one refresh at a time; no lock of the registry
// is held while a refresh runs. It ends when the registry is closed or when
// it finds the database gone.
//
// The running thread is owned by a `ViewRefresher` member of the Database:
// dropping it closes the registry and joins the thread, so no thread of a
// closed database lives on. Should the last reference to the database be
// dropped on the refresher itself (after a refresh), it cannot join itself
// and is detached instead; it then ends at once, the registry being closed.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "automation/background_sql.hpp"
#include "automation/view_registry.hpp"
#include "common/error.hpp"
#include "util/thread.hpp"

namespace vyk {

// The body of the refresher thread.
void refresh_loop(const std::shared_ptr<MaterializedViewRegistry>& registry, const std::weak_ptr<Database>& db,
                  const StatementRunner& run);

class ViewRefresher {
public:
    // Starts "vyk-mv-refresh", whose refreshes `run` runs; fails with the
    // thread's error.
    static Result<ViewRefresher> start(std::shared_ptr<MaterializedViewRegistry> registry, std::weak_ptr<Database> db,
                                       StatementRunner run);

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
