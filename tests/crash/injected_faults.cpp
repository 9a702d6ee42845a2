#include "injected_faults.hpp"

#include <cerrno>

#include "util/file.hpp"

namespace crash {

namespace {

// The kinds of call, with how many of each a few operations make at most,
// and how often each is drawn: most often those of flushes and
// checkpoints.
struct FaultKind {
    vyk::FileOp op;
    const char* name;
    uint64_t most;
    uint64_t weight;
};

constexpr FaultKind kKinds[] = {
    {vyk::FileOp::Write, "write", 12, 4},     {vyk::FileOp::Sync, "sync", 4, 4},
    {vyk::FileOp::Rename, "rename", 2, 2},    {vyk::FileOp::Open, "open", 6, 2},
    {vyk::FileOp::Read, "read", 24, 2},       {vyk::FileOp::Truncate, "truncate", 2, 1},
    {vyk::FileOp::Remove, "remove", 2, 1},    {vyk::FileOp::MakeDirectory, "mkdir", 1, 1},
};

const FaultKind& kind_of_draw(uint64_t draw) {
    for (const FaultKind& kind : kKinds) {
        if (draw < kind.weight) return kind;
        draw -= kind.weight;
    }
    return kKinds[0];
}

constexpr uint64_t kWeights = [] {
    uint64_t sum = 0;
    for (const FaultKind& kind : kKinds) sum += kind.weight;
    return sum;
}();

}  // namespace

// The first quiet spell outlasts the workload's first writes, by which its
// tables claim their files.
InjectedFaults::InjectedFaults(uint64_t seed) : random_(seed), quiet_(5 + static_cast<int>(random_() % 30)) {}

std::string InjectedFaults::before(const std::string& line) {
    if (line.rfind("B ", 0) != 0) return {};
    if (armed_ && (!vyk::file_fault_pending() || ++armed_for_ > kArmedOperations)) {
        fired();
        vyk::clear_file_fault();
        armed_ = false;
        quiet_ = 2 + static_cast<int>(pick(20));
    }
    if (armed_ || quiet_-- > 0) return {};
    return arm();
}

bool InjectedFaults::fired() {
    if (armed_ && !vyk::file_fault_pending()) fired_ = true;
    return fired_;
}

void InjectedFaults::stop() {
    vyk::clear_file_fault();
    armed_ = false;
}

std::string InjectedFaults::arm() {
    const FaultKind& kind = kind_of_draw(pick(kWeights));
    const uint64_t nth = 1 + pick(kind.most);
    const int code = kind.op == vyk::FileOp::Write && pick(2) == 0 ? ENOSPC : EIO;
    armed_ = true;
    armed_for_ = 0;
    vyk::inject_file_fault(kind.op, nth, code);
    return std::string("F ") + kind.name + " " + std::to_string(nth) + " " + std::to_string(code);
}

}  // namespace crash
