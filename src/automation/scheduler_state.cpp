/*
 * Destroying the state stops a recorded worker: the worker is sent a stop message and then joined,
 * or detached when the destruction runs on the worker itself.
 */
#include "automation/scheduler_state.hpp"

namespace vyk {

SchedulerState::~SchedulerState() {
    worker.write([](std::optional<SchedulerWorker>& running) {
        if (!running) return;
        running->stop.send(SchedulerStop{});
        if (running->thread.is_current())
            running->thread.detach();
        else
            running->thread.join();
    });
}

}  // namespace vyk
