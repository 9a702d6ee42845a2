/*
 * Keeps a database's cron schedules and its scheduler thread. Registration fills the shared
 * schedule map. A start spawns a thread that holds a second reference to that map, a weak
 * reference to the database and a weak reference to the executor's own lock cell. A stop takes the
 * handle out and ends that thread. execute_schedule copies one schedule out and runs its texts
 * through run_statement.
 */
#include "automation/schedule_executor.hpp"

#include <utility>

#include "automation/scheduler_thread.hpp"

namespace vyk {

// Stopping first means no thread still runs ticks for an executor that is gone; the call returns
// at once when nothing was started.
ScheduleExecutor::~ScheduleExecutor() { stop_scheduler(*this); }

Status register_schedule(ScheduleExecutor& executor, Schedule schedule) {
    executor.schedules->write([&](ScheduleMap& schedules) {
        // The name is copied before the call because both the key and the value are moved in one
        // call, and the order in which arguments are evaluated could otherwise let the key read a
        // moved-from name.
        std::string name = schedule.name;
        schedules.insert_or_assign(std::move(name), std::move(schedule));
    });
    return {};
}

Status start_scheduler(const std::shared_ptr<RwLocked<ScheduleExecutor>>& scheduler, std::weak_ptr<Database> db) {
    // Like a stop, a start needs only the read lock (`handle` has its own), so
    // it never queues behind a running tick.
    return scheduler->read([&](const ScheduleExecutor& executor) {
        return executor.handle.write([&](std::optional<SchedulerHandle>& handle) -> Status {
            // A start while a thread is already recorded does nothing.
            if (handle) return {};
            auto stop = std::make_shared<StopSignal>();
            SchedulerTick tick(executor.schedules, [] { return std::chrono::system_clock::now(); });
            // Weak, so the thread never keeps its own executor alive; a strong reference would
            // keep the destructor, which stops the thread, from ever running.
            std::weak_ptr<const RwLocked<ScheduleExecutor>> cell = scheduler;
            VYK_ASSIGN(Thread thread,
                       spawn_thread("", [tick = std::move(tick), stop, db = std::move(db), cell = std::move(cell)]() mutable {
                           scheduler_loop(std::move(tick), std::move(stop), std::move(db), std::move(cell));
                       }));
            handle = SchedulerHandle{std::move(stop), std::move(thread)};
            return {};
        });
    });
}

void stop_scheduler(const ScheduleExecutor& executor) {
    // The handle is taken out under its lock, and the lock is released before the join. A second
    // stop then finds nothing and returns, and nothing waits on `handle` while the thread
    // finishes.
    std::optional<SchedulerHandle> running =
        executor.handle.write([](std::optional<SchedulerHandle>& handle) { return std::exchange(handle, std::nullopt); });
    if (!running) return;
    running->stop->request();
    // A thread cannot join itself, so on the scheduler thread the handle is detached, and the
    // thread ends at the stop request it has just been sent.
    if (running->thread.is_current()) {
        running->thread.detach();
    } else {
        running->thread.join();
    }
}

Status execute_schedule(const ScheduleExecutor& executor, std::string_view name, Database& db) {
    // The schedule is copied out under the read lock, so no lock of the map is held while its SQL
    // runs.
    std::optional<Schedule> schedule = executor.schedules->read([&](const ScheduleMap& schedules) -> std::optional<Schedule> {
        auto it = schedules.find(std::string(name));
        if (it == schedules.end()) return std::nullopt;
        return it->second;
    });
    if (!schedule) {
        return fail(err::InvalidOperation{"Schedule '" + std::string(name) + "' not found", "EXECUTE SCHEDULE"});
    }
    if (!schedule->enabled) return {};
    for (const std::string& sql : schedule->sql_body) {
        if (auto ran = executor.run_statement(db, sql); !ran) {
            return fail(err::InvalidOperation{
                "Failed to execute schedule '" + std::string(name) + "': " + ran.error().display(), sql});
        }
    }
    return {};
}

}  // namespace vyk
