#include "automation/scheduler_thread.hpp"

#include "catalog/records.hpp"

namespace vyk {

void register_schedule(ScheduleMap& schedules, std::shared_ptr<const Schedule> schedule) {
    schedules.write([&](auto& by_name) { by_name[schedule->name] = std::move(schedule); });
}

void scheduler_loop(Receiver<SchedulerStop>& stop, const std::weak_ptr<Database>&, const std::shared_ptr<ScheduleMap>&) {
    stop.recv();
}

Status start_scheduler(SchedulerState& state, std::weak_ptr<Database> db) {
    return state.worker.write([&](std::optional<SchedulerWorker>& running) -> Status {
        if (running) return {};
        auto [sender, receiver] = make_channel<SchedulerStop>();
        auto body = [receiver = std::make_shared<Receiver<SchedulerStop>>(std::move(receiver)), db = std::move(db),
                     schedules = state.schedules] { scheduler_loop(*receiver, db, schedules); };
        VYK_ASSIGN(Thread thread, spawn_thread("", std::move(body)));
        running.emplace(SchedulerWorker{std::move(sender), std::move(thread)});
        return {};
    });
}

}  // namespace vyk
