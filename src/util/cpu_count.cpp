/*
 * Works out how many CPUs the process may use. The cgroup CPU quota, v2 or v1, is found through
 * /proc/self/cgroup and /proc/self/mountinfo, rounded up and capped by the CPUs in the affinity
 * mask. cgroup_cpu_limit reads only through the sources it is given, so a caller can supply their
 * text and file reads. cpu_count does the lookup once and keeps any limit it finds.
 */
#include "util/cpu_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "util/file_contents.hpp"

namespace vyk {

namespace {

// An unreadable file answers none, its error dropped; this is the reader that cpu_count hands to
// the cgroup lookup.
std::optional<std::string> read_whole_file(const std::string& path) {
    auto contents = read_file_contents(path);
    if (!contents) return std::nullopt;
    return *std::move(contents);
}

// Keeps empty parts: "a::b" gives a, empty and b, and text ending in the separator gives a last
// empty part, so a final newline yields an empty line.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Trailing whitespace, such as a file's newline, is trimmed; any text that strtod leaves unread,
// "max" included, answers none.
std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::string owned(text);
    char* end = nullptr;
    const double value = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

std::optional<size_t> limit_from(std::optional<double> quota, std::optional<double> period) {
    // Rounds up: quota 150000 over period 100000 gives 2. A missing, zero or negative value (v1's
    // quota of -1) or a NaN gives none.
    if (!quota || !period || !(*quota > 0) || !(*period > 0)) return std::nullopt;
    const double limit = std::ceil(*quota / *period);
    if (!std::isfinite(limit) || limit < 1) return std::nullopt;
    return static_cast<size_t>(limit);
}

// A mounted cgroup hierarchy: where it is mounted and which group path is its
// root inside the hierarchy.
struct Mount {
    std::string root;
    std::string point;
};

// Finds the mount of the v2 hierarchy (`v2`) or of the v1 hierarchy that
// carries the cpu controller.
std::optional<Mount> find_mount(std::string_view mountinfo, bool v2) {
    // A varying count of optional fields comes before " - ", so the five fixed fields are read
    // before it, and type, source and options after it.
    for (const std::string& line : split(mountinfo, '\n')) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash));
        std::istringstream tail(line.substr(dash + 3));
        std::string id, parent, dev, root, point, fstype, source, options;
        if (!(head >> id >> parent >> dev >> root >> point)) continue;
        if (!(tail >> fstype >> source >> options)) continue;
        if (v2 && fstype == "cgroup2") return Mount{root, point};
        if (!v2 && fstype == "cgroup") {
            // Only an exact "cpu" option counts: "rw,cpu,cpuacct" matches, but a lone "cpuacct"
            // does not.
            for (const std::string& option : split(options, ','))
                if (option == "cpu") return Mount{root, point};
        }
    }
    return std::nullopt;
}

// The directory of `group` under `mount`.
std::string group_dir(const Mount& mount, std::string group) {
    // With mount root "/docker/abc", group "/docker/abc/sub" becomes "/sub" under the mount point,
    // and a group equal to the root becomes the mount point itself.
    if (mount.root != "/" && group.starts_with(mount.root)) group.erase(0, mount.root.size());
    if (!group.empty() && group.front() != '/') group = "/" + group;
    return mount.point + (group == "/" ? "" : group);
}

}  // namespace

std::optional<size_t> cgroup_cpu_limit(const CgroupSources& sources) {
    for (const std::string& line : split(sources.proc_self_cgroup, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3) continue;
        // The path is the rest of the line after the second colon, so a path that holds ':' stays
        // whole; a v2 line reads "0::/path".
        const std::string group = line.substr(fields[0].size() + fields[1].size() + 2);
        const bool v2 = fields[0] == "0" && fields[1].empty();
        const auto controllers = split(fields[1], ',');
        const bool v1_cpu = std::find(controllers.begin(), controllers.end(), "cpu") != controllers.end();
        if (!v2 && !v1_cpu) continue;
        const auto mount = find_mount(sources.proc_self_mountinfo, v2);
        if (!mount) continue;
        const std::string dir = group_dir(*mount, group);
        std::optional<size_t> limit;
        if (v2) {
            // cpu.max holds "quota period": "200000 100000" gives 2, and "max 100000" gives no
            // limit.
            if (auto max = sources.read_file(dir + "/cpu.max")) {
                std::istringstream in(*max);
                std::string quota, period;
                if (in >> quota >> period && quota != "max")
                    limit = limit_from(parse_number(quota), parse_number(period));
            }
        } else {
            auto quota = sources.read_file(dir + "/cpu.cfs_quota_us");
            auto period = sources.read_file(dir + "/cpu.cfs_period_us");
            if (quota && period) limit = limit_from(parse_number(*quota), parse_number(*period));
        }
        if (limit) return limit;
    }
    return std::nullopt;
}

size_t logical_cpu_count() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The CPUs this process may run on. When the call fails or counts none, the online count is
    // used, and 1 after that.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int n = CPU_COUNT(&mask);
        if (n > 0) return static_cast<size_t>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

size_t cpu_count() {
    // Read once, under std::call_once (pthread_once) rather than a static's
    // guard: glibc restarts it in the child of a fork that came while
    // another thread was reading, where the guard would stay taken for ever.
    static std::once_flag read;
    static std::optional<size_t> cgroup_count;
    std::call_once(read, [] {
        const CgroupSources sources{read_whole_file("/proc/self/cgroup").value_or(""),
                                    read_whole_file("/proc/self/mountinfo").value_or(""),
                                    read_whole_file};
        // A quota above the usable CPUs is capped: limit 8 with 4 CPUs in the mask gives 4.
        if (auto limit = cgroup_cpu_limit(sources)) cgroup_count = std::min(*limit, logical_cpu_count());
    });
    // Without a cgroup limit nothing is cached, so each call counts the affinity mask again.
    return cgroup_count ? *cgroup_count : logical_cpu_count();
}

}  // namespace vyk
