// The cron scheduler thread of a file-based database and the registration
// of its schedules.
//
// `scheduler_loop` is the thread's whole body: it runs until its stop
// channel receives the stop message or loses its sender, both of which
// dropping the SchedulerState brings about (scheduler_state.hpp). For now it
// waits for nothing else; the automation subsystem gives it the once-a-second
// tick that runs due schedules. The thread holds only a weak reference to the
// database.
#pragma once

#include <memory>

#include "automation/scheduler_state.hpp"
#include "common/error.hpp"

namespace vyk {

class Database;
struct Schedule;

using ScheduleMap = RwLocked<std::unordered_map<std::string, std::shared_ptr<const Schedule>>>;

// Files `schedule` under its name, replacing a schedule of that name.
void register_schedule(ScheduleMap& schedules, std::shared_ptr<const Schedule> schedule);

void scheduler_loop(Receiver<SchedulerStop>& stop, const std::weak_ptr<Database>& db,
                    const std::shared_ptr<ScheduleMap>& schedules);

// Starts the scheduler thread unless one runs already, and records it in
// `state`; fails with the thread's error, nothing left running.
Status start_scheduler(SchedulerState& state, std::weak_ptr<Database> db);

}  // namespace vyk
