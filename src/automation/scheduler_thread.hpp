// The scheduler thread: a tick about once a second that runs the SQL of
// every enabled schedule whose cron expression has come due.
//
// A tick copies the registered schedules and, for each enabled one, parses
// its expression (on every tick, nothing is cached) and asks for the
// occurrence due now: the first one after the wall-clock reading when it lies
// less than two seconds ahead (cron::due_occurrence). Ticks a second apart
// see the same occurrence, so the tick remembers per schedule the last
// occurrence it ran and runs each occurrence at most once; an occurrence
// that passes while the thread is busy is not run afterwards.
//
// Its only output is two kinds of line on standard error, each written with
// one write call so that lines of concurrent writers never interleave:
//     [Scheduler] Invalid cron expression for '{name}': {parser's message}
//     [Scheduler] Failed to execute schedule '{name}': {error}
// The first comes on every tick for as long as an enabled schedule's
// expression does not parse; a disabled schedule is never parsed.
//
// The thread holds its database only through a weak reference, made strong
// for the work of one tick and released before the sleep, so closing the
// database never waits for a sleeping tick. It ends at a stop request (which
// also cuts the sleep short) or once the database is gone; a stop request
// also ends a tick before its next schedule.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "automation/schedule_executor.hpp"

namespace vyk {

class SchedulerTick {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    SchedulerTick(std::shared_ptr<RwLocked<ScheduleMap>> schedules, Clock clock);

    // One tick over `db`: `scheduler`, the database's own, runs the due
    // schedules.
    void run(Database& db, const RwLocked<ScheduleExecutor>& scheduler, const StopSignal& stop);

private:
    std::shared_ptr<RwLocked<ScheduleMap>> schedules_;
    Clock clock_;
    std::unordered_map<std::string, std::chrono::sys_seconds> last_occurrence_run_;
};

// The body of the scheduler thread: ticks one second apart until `stop` is
// requested or `db` (whose scheduler is `scheduler`) is gone.
void scheduler_loop(SchedulerTick tick, std::shared_ptr<StopSignal> stop, std::weak_ptr<Database> db,
                    std::weak_ptr<const RwLocked<ScheduleExecutor>> scheduler);

}  // namespace vyk
