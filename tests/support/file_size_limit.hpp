// Runs a test body with writes limited to files of a given size: the kernel
// takes the part of a write below the limit and fails the rest with EFBIG
// (SIGXFSZ is ignored meanwhile), which is how a write stops part-way.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace vyk::testing {

template <class Body>
void with_file_size_limit(rlim_t limit, Body&& body) {
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace vyk::testing
