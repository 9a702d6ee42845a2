// The process's file-size limit (RLIMIT_FSIZE) lowered for a scope, with
// SIGXFSZ ignored, so that a write past the limit fails (the kernel takes
// what fits and refuses the rest) instead of ending the process. CTest runs
// every test in a process of its own, so the limit stays within the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace vyk::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace vyk::testing
