#include <gtest/gtest.h>

#include "columnar/buffer.hpp"
#include "support/fork_beside.hpp"

namespace vyk::columnar {
namespace {

// Pooled blocks of 64 KiB and more pass through the process-wide cache of
// released blocks, under its lock, when taken and when released.
constexpr size_t kPooledBlock = size_t{1} << 16;

int take_and_release_a_pooled_block() {
    BufferBuilder builder(kPooledBlock);
    builder.resize(kPooledBlock);
    return builder.finish()->size() == kPooledBlock ? 0 : 1;
}

// A child forked while another thread takes and releases pooled blocks
// takes and releases one of its own.
TEST(BufferForkTest, AChildForkedBesideBlockReuseGetsBlocks) {
    if (const char* why = vyk::testing::fork_beside_unsupported()) GTEST_SKIP() << why;
    const auto churn = [] {
        for (size_t size = kPooledBlock; size <= 8 * kPooledBlock; size *= 2) BufferBuilder block(size);
    };
    EXPECT_EQ(vyk::testing::child_failure_beside(churn, take_and_release_a_pooled_block, 200), "");
}

}  // namespace
}  // namespace vyk::columnar
