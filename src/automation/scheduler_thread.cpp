/*
 * Drives the scheduler thread. scheduler_loop wakes about once a second and makes its weak
 * references to the database and the executor strong for one tick, which SchedulerTick::run then
 * uses. A tick copies the schedule map, skips disabled or unparsable schedules, and asks the cron
 * code for the due occurrence. It runs each occurrence once through execute_schedule and reports
 * failures on standard error. The tick's map of last occurrences lives as long as the loop.
 */
#include "automation/scheduler_thread.hpp"

#include <utility>
#include <vector>

#include "cron/cron_expression.hpp"
#include "util/stderr_line.hpp"

namespace vyk {

namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);

// The parser's own message: the text of its InvalidArguments.
std::string parser_message(const EngineError& error) {
    // Any error other than InvalidArguments falls back to its full display.
    if (const auto* invalid = error.as<err::InvalidArguments>()) return invalid->text;
    return error.display();
}

}  // namespace

SchedulerTick::SchedulerTick(std::shared_ptr<RwLocked<ScheduleMap>> schedules, Clock clock)
    : schedules_(std::move(schedules)), clock_(std::move(clock)) {}

void SchedulerTick::run(Database& db, const RwLocked<ScheduleExecutor>& scheduler, const StopSignal& stop) {
    const std::vector<std::pair<std::string, Schedule>> entries = schedules_->read(
        [](const ScheduleMap& schedules) { return std::vector<std::pair<std::string, Schedule>>(schedules.begin(), schedules.end()); });
    for (const auto& [name, schedule] : entries) {
        if (stop.requested()) return;
        if (!schedule.enabled) continue;
        auto expression = cron::CronExpression::parse(schedule.cron_expr);
        if (!expression) {
            write_stderr_line("[Scheduler] Invalid cron expression for '" + name + "': " +
                              parser_message(expression.error()) + "\n");
            continue;
        }
        std::optional<std::chrono::sys_seconds> due = cron::due_occurrence(*expression, clock_());
        if (!due) continue;
        // The first due occurrence seen for a name is recorded and run. Later ticks run the
        // schedule only when the occurrence differs, so two ticks a second apart that both see an
        // occurrence at 12:00:00 run it once.
        auto [last, first_run] = last_occurrence_run_.try_emplace(name, *due);
        if (!first_run) {
            if (last->second == *due) continue;
            last->second = *due;
        }
        // The executor cell's read lock is held while the SQL runs; a stop needs only that same
        // read lock, so it is not blocked by a running tick.
        Status ran = scheduler.read([&](const ScheduleExecutor& executor) { return execute_schedule(executor, name, db); });
        if (!ran) {
            write_stderr_line("[Scheduler] Failed to execute schedule '" + name + "': " + ran.error().display() + "\n");
        }
    }
}

void scheduler_loop(SchedulerTick tick, std::shared_ptr<StopSignal> stop, std::weak_ptr<Database> db,
                    std::weak_ptr<const RwLocked<ScheduleExecutor>> scheduler) {
    while (!stop->requested()) {
        {
            // The database owns its scheduler: while it lives, so does that.
            std::shared_ptr<Database> strong = db.lock();
            // Both must still exist; if either is gone, the thread ends without another tick.
            std::shared_ptr<const RwLocked<ScheduleExecutor>> executor = scheduler.lock();
            if (!strong || !executor) return;
            tick.run(*strong, *executor, *stop);
        }
        // wait_for answers true at a stop request, which ends the loop without sleeping out the
        // rest of the second.
        if (stop->wait_for(kTickInterval)) return;
    }
}

}  // namespace vyk
