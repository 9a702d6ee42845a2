// SchedulerState: the cron schedules registered with a database and the
// record of its running scheduler thread.
//
// Nothing starts a scheduler thread yet (a file-based database would).
// Destroying the state stops a running scheduler: it is sent its stop message and joined, unless
// the destruction runs on the scheduler thread itself, which cannot join
// itself and is detached instead (it then sees the stop message at its next
// tick and ends).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/channel.hpp"
#include "util/rw_locked.hpp"
#include "util/thread.hpp"

namespace vyk {

struct Schedule;  // a catalogue record; defined with the catalogue

struct SchedulerStop {};

struct SchedulerWorker {
    Sender<SchedulerStop> stop;
    Thread thread;
};

struct SchedulerState {
    std::shared_ptr<RwLocked<std::unordered_map<std::string, std::shared_ptr<const Schedule>>>> schedules =
        std::make_shared<RwLocked<std::unordered_map<std::string, std::shared_ptr<const Schedule>>>>();
    RwLocked<std::optional<SchedulerWorker>> worker;

    SchedulerState() = default;
    SchedulerState(const SchedulerState&) = delete;
    SchedulerState& operator=(const SchedulerState&) = delete;
    ~SchedulerState();
};

}  // namespace vyk
