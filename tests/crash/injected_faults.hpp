// Faults of util/file's seam (util/file.hpp) armed now and then while a
// power-loss writer runs, so that power losses meet what the engine leaves
// after a failed write, sync, rename, truncation, removal, open, read or
// directory making.
//
// One fault at a time: after a quiet spell of operations, one is armed as
// an operation begins, to fail the n-th next call of a drawn kind, and is
// noted "F <kind> <n> <errno>" among the workload's notes. Once it fired,
// or after kArmedOperations operations if it did not, the next quiet spell
// begins. The call that fails answers its error to whatever made it: the
// operation (which the workload notes "E"), or a background thread, whose
// failure later operations may meet. So an operation may fail only once a
// fault has fired.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace crash {

class InjectedFaults {
public:
    explicit InjectedFaults(uint64_t seed);

    // Takes the workload's next note before it is written; answers the
    // note of a fault armed now, else "".
    std::string before(const std::string& line);

    // Whether a fault has fired since the writer began.
    bool fired();

    // Disarms the fault that has not fired.
    void stop();

private:
    static constexpr int kArmedOperations = 60;

    uint64_t pick(uint64_t n) { return random_() % n; }
    std::string arm();

    std::mt19937_64 random_;
    bool armed_ = false;
    bool fired_ = false;
    int quiet_ = 0;  // operations before the next fault is armed
    int armed_for_ = 0;
};

}  // namespace crash
