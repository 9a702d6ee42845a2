// Restricts the calling thread's CPU-affinity mask to its first `cpus` CPUs
// for the life of the object; threads started meanwhile inherit the mask.
#pragma once

#include <sched.h>

#include <cstddef>

namespace vyk::testing {

class RestrictedAffinity {
public:
    explicit RestrictedAffinity(size_t cpus) {
        if (sched_getaffinity(0, sizeof original_, &original_) != 0) return;
        if (static_cast<size_t>(CPU_COUNT(&original_)) < cpus) return;
        cpu_set_t restricted;
        CPU_ZERO(&restricted);
        size_t taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (!CPU_ISSET(cpu, &original_)) continue;
            CPU_SET(cpu, &restricted);
            ++taken;
        }
        active_ = sched_setaffinity(0, sizeof restricted, &restricted) == 0;
    }
    ~RestrictedAffinity() {
        if (active_) sched_setaffinity(0, sizeof original_, &original_);
    }
    RestrictedAffinity(const RestrictedAffinity&) = delete;
    RestrictedAffinity& operator=(const RestrictedAffinity&) = delete;

    // False when the machine has too few CPUs or the mask could not be set.
    bool active() const { return active_; }
    size_t original_count() const { return static_cast<size_t>(CPU_COUNT(&original_)); }

private:
    cpu_set_t original_;
    bool active_ = false;
};

}  // namespace vyk::testing
