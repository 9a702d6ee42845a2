// The materialized-view refresher: the detached thread "vyk-mv-refresh" of a
// file-based database, which renews the views that writes have marked due.
//
// A pass waits until some view is due, takes the whole due set, waits
// `refresh_delay_ms` (marks made meanwhile join the pass, so a burst of
// writes costs one refresh per view), and runs "REFRESH MATERIALIZED VIEW
// {name}" for each name, dropping the answer: a refresh that fails (the view
// was dropped, its SQL fails) is neither reported nor retried.
//
// The thread shares the registry and holds the database only through a weak
// reference, made strong for one refresh at a time. It ends when the
// registry is closed (the database is going) or when the database is found
// gone; no lock of the registry is held while a refresh runs.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "sql/view_registry.hpp"

namespace vyk {

class Database;

// Runs one refresh statement; the engine runs it through execute_sql.
using RefreshRunner = std::function<Status(Database& db, std::string_view sql)>;

// The body of the refresher thread.
void refresh_loop(std::shared_ptr<MaterializedViewRegistry> registry, std::weak_ptr<Database> db,
                  RefreshRunner run);

// Starts the refresher of `db`; a thread that cannot be started leaves the
// database without one and is not reported.
void start_view_refresher(const std::shared_ptr<Database>& db);

}  // namespace vyk
