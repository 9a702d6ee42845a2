// The number of CPUs this process may use.
//
// A control-group CPU quota (cgroup v2 "cpu.max", or v1 "cpu.cfs_quota_us"
// over "cpu.cfs_period_us") gives ceil(quota / period), capped at the logical
// count; it is determined once per process. Without a quota the logical count
// is used, determined anew on each call: the CPUs in the affinity mask, else
// the online processors, at least 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk {

size_t cpu_count();

// The CPUs in the affinity mask, else the online processors, at least 1.
size_t logical_cpu_count();

// The quota of the process's control group as a CPU limit, read from the
// given /proc files' contents and a reader of files under the hierarchy's
// mount point; separated from the real files so that tests can feed them.
struct CgroupSources {
    std::string proc_self_cgroup;
    std::string proc_self_mountinfo;
    // Reads a file by absolute path; nullopt when it cannot be read.
    std::optional<std::string> (*read_file)(const std::string& path);
};
std::optional<size_t> cgroup_cpu_limit(const CgroupSources& sources);

}  // namespace vyk
