// ScheduleExecutor: the cron schedules registered with a database, the
// record of its scheduler thread, and the running of one schedule.
//
// A file-based database registers the schedules it loads at open and then
// starts the thread (scheduler_thread.hpp); nothing registers, changes or
// removes a schedule afterwards, and nothing writes a schedule back. An
// in-memory database keeps the executor empty and starts no thread.
//
// Locks: the database's `scheduler` lock (over the executor) is taken before
// `schedules` and `handle`; `schedules` is held only to copy entries, never
// while SQL runs; `handle` is written only by start and stop, and never held
// while the thread is joined.
//
// Teardown. Destroying the executor (when the database goes) stops the
// thread: it is sent its stop request and joined, unless the destruction runs
// on the scheduler thread itself, which cannot join itself and is detached
// instead; it then sees the request before it runs anything more and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "automation/stop_signal.hpp"
#include "catalog/records.hpp"
#include "common/error.hpp"
#include "automation/background_sql.hpp"
#include "util/rw_locked.hpp"
#include "util/thread.hpp"

namespace vyk {

using ScheduleMap = std::unordered_map<std::string, Schedule>;

struct SchedulerHandle {
    std::shared_ptr<StopSignal> stop;
    Thread thread;
};

struct ScheduleExecutor {
    ScheduleExecutor() = default;
    ScheduleExecutor(const ScheduleExecutor&) = delete;
    ScheduleExecutor& operator=(const ScheduleExecutor&) = delete;
    ~ScheduleExecutor();

    // The scheduler thread holds a second reference to the map.
    std::shared_ptr<RwLocked<ScheduleMap>> schedules = std::make_shared<RwLocked<ScheduleMap>>();
    // Mutable so that a stop needs only the read lock of the database's
    // `scheduler`, which a tick holds while it runs a schedule: a close then
    // never queues behind a running tick for that lock.
    mutable RwLocked<std::optional<SchedulerHandle>> handle;
    // Runs a schedule's SQL texts: set by a file-based database's open (an
    // in-memory one never registers a schedule); tests set it to watch what
    // runs.
    StatementRunner run_statement;
};

// Registers `schedule` under its name, replacing an earlier one of that name.
Status register_schedule(ScheduleExecutor& executor, Schedule schedule);

// Starts the scheduler thread over `db`, whose executor `scheduler` is;
// does nothing when one was started before. Fails with the thread's error
// when it cannot be started.
Status start_scheduler(const std::shared_ptr<RwLocked<ScheduleExecutor>>& scheduler, std::weak_ptr<Database> db);

// Stops the scheduler thread and waits until it has ended (see the file
// comment for the scheduler thread itself); a statement under way finishes
// first. Nothing of a schedule runs afterwards. Idempotent.
void stop_scheduler(const ScheduleExecutor& executor);

// Runs the SQL texts of the schedule `name` in order on `db`. A disabled
// schedule runs nothing. The first text that fails ends the run (the texts
// before it stay applied) with InvalidOperation {"Failed to execute schedule
// '{name}': {error}", the text}; an unknown name fails with InvalidOperation
// {"Schedule '{name}' not found", "EXECUTE SCHEDULE"}.
Status execute_schedule(const ScheduleExecutor& executor, std::string_view name, Database& db);

}  // namespace vyk
