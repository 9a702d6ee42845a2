/*
 * Tests CPU counting. The cgroup CPU limit is computed from injected cgroup lines and mountinfo
 * text, with files read through read_fake from the map fake_files. The logical count is checked
 * against a temporarily restricted affinity mask.
 */
#include "util/cpu_count.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/affinity.hpp"

namespace vyk {
namespace {

// Each cgroup test sets this map before reading it, since all tests in the file share it.
std::map<std::string, std::string> fake_files;

std::optional<std::string> read_fake(const std::string& path) {
    auto it = fake_files.find(path);
    if (it == fake_files.end()) return std::nullopt;
    return it->second;
}

// The version-2 hierarchy is mounted at /sys/fs/cgroup, so group /app resolves to
// /sys/fs/cgroup/app.
const char kV2Mountinfo[] =
    "22 1 0:21 / / rw,relatime - overlay overlay rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The cpu controller's mount has root /outer, so group /outer/job maps to
// /sys/fs/cgroup/cpu,cpuacct/job.
const char kV1Mountinfo[] =
    "22 1 0:21 / / rw,relatime - overlay overlay rw\n"
    "31 22 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "32 22 0:28 /outer /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

TEST(CgroupCpuLimitTest, ReadsVersion2Quota) {
    const CgroupSources sources{"0::/app\n", kV2Mountinfo, read_fake};
    // The limit is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2, and 50000 gives
    // 1. max, a quota of 0 or -1, a zero period and unparsable text give no limit.
    const std::pair<const char*, std::optional<size_t>> cases[] = {
        {"150000 100000\n", 2}, {"100000 100000\n", 1}, {"50000 100000\n", 1},
        {"max 100000\n", std::nullopt}, {"0 100000\n", std::nullopt}, {"-1 100000\n", std::nullopt},
        {"100000 0\n", std::nullopt}, {"garbage\n", std::nullopt}};
    for (const auto& [cpu_max, limit] : cases) {
        fake_files = {{"/sys/fs/cgroup/app/cpu.max", cpu_max}};
        EXPECT_EQ(cgroup_cpu_limit(sources), limit) << cpu_max;
    }
    fake_files.clear();
    EXPECT_EQ(cgroup_cpu_limit(sources), std::nullopt);
}

TEST(CgroupCpuLimitTest, ReadsVersion1QuotaUnderTheMountRoot) {
    const CgroupSources sources{"4:memory:/outer/job\n3:cpu,cpuacct:/outer/job\n0::/\n", kV1Mountinfo,
                                read_fake};
    fake_files = {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "350000\n"},
                  {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}};
    // 350000 / 100000 = 3.5 rounds up to 4.
    EXPECT_EQ(cgroup_cpu_limit(sources), 4u);
    fake_files["/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us"] = "-1\n";
    EXPECT_EQ(cgroup_cpu_limit(sources), std::nullopt);
}

TEST(CgroupCpuLimitTest, NoGroupNoLimit) {
    fake_files.clear();
    EXPECT_EQ(cgroup_cpu_limit({"", "", read_fake}), std::nullopt);
    // The root group with no mountinfo leaves no file to read.
    EXPECT_EQ(cgroup_cpu_limit({"0::/\n", "", read_fake}), std::nullopt);
}

TEST(CpuCountTest, FollowsARestrictedAffinityMask) {
    size_t original = 0;
    {
        // Restricts the affinity mask to 3 CPUs for this scope and restores the original when the
        // scope ends.
        testing::RestrictedAffinity three(3);
        if (!three.active()) GTEST_SKIP() << "needs 3 CPUs";
        original = three.original_count();
        EXPECT_EQ(logical_cpu_count(), 3u);
        // cpu_count may be below the logical count, so it is only bounded here.
        EXPECT_LE(cpu_count(), 3u);
    }
    EXPECT_EQ(logical_cpu_count(), original);
}

}  // namespace
}  // namespace vyk
