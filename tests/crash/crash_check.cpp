// crash_check: acknowledged writes of a file-based database survive SIGKILL.
//
// Each run forks a writer that opens the database and runs the workload of
// kv_workload.hpp, noting each operation in a side file; a write to a name
// the files cannot hold that is not refused stops it with status 6, a
// statement that fails with status 7, failures of the run. The parent kills
// the writer with SIGKILL at a random moment, reopens the database and
// checks it against a model built from the side file: every acknowledged
// write is there, and nothing deleted came back. The one operation begun but
// not acknowledged may have taken effect or not; each key it touches must
// hold its old or its new value, which the model then adopts. The database
// carries over from run to run, so later runs also kill writers during
// replay and recovery. The SQL statements are checked as sql_workload.hpp
// says.
//
// Usage: crash_check <dir> [runs] [max-kill-ms] [seed]
// Prints the seed first (a fresh one when none is given), with the command
// that runs the same draw again, and at the end "N runs, M lost writes, K
// failed opens, H half-dropped tables"; exits 1 unless M, K and H are 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv_workload.hpp"
#include "vyk.h"

namespace {

using namespace crash;

// ---- the writer (child) ----

class SideFile {
public:
    explicit SideFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644)) {}
    void line(const std::string& text) {
        const std::string with_end = text + "\n";
        if (::write(fd_, with_end.data(), with_end.size()) != static_cast<ssize_t>(with_end.size())) _exit(4);
    }

private:
    int fd_;
};

[[noreturn]] void run_writer(const std::string& db_dir, const std::string& side_path, int run, uint64_t seed) {
    DatabaseHandle* db = vyk_open(db_dir.c_str());
    if (db == nullptr) _exit(3);
    SideFile side(side_path);
    std::mt19937_64 random(seed);
    _exit(run_workload(db, random, run, WorkloadShape{}, [&](const std::string& line) { side.line(line); }));
}

// ---- the checker (parent) ----

struct Model {
    std::map<TableKey, std::optional<std::string>> keys;  // nullopt: deleted
    std::vector<Version> versions;
};

// Applies the side file of one run to the model and checks the database
// against it; answers the number of lost or resurrected writes.
int check_run(DatabaseHandle* db, const std::string& side_path, Model& model) {
    std::ifstream side(side_path);
    std::optional<KvOperation> pending;
    for (std::string line; std::getline(side, line);) {
        if (line == "A") {
            if (pending) {
                for (auto& [k, v] : pending->changes) model.keys[k] = v;
                if (pending->version) model.versions.push_back(*pending->version);
            }
            pending.reset();
        } else if (line.rfind("B ", 0) == 0) {
            pending = parse_kv_operation(line);
        }
    }
    int lost = 0;
    // The unacknowledged operation: each key it touches holds either value.
    Changes in_doubt = pending ? pending->changes : Changes{};
    std::map<TableKey, std::optional<std::string>> doubtful(in_doubt.begin(), in_doubt.end());
    for (auto& [k, new_value] : doubtful) {
        const std::optional<std::string> old_value = model.keys.count(k) ? model.keys[k] : std::nullopt;
        const std::optional<std::string> actual = read_key(db, k);
        if (actual != old_value && actual != new_value) {
            std::fprintf(stderr, "key %s in doubt holds %s, neither %s nor %s\n", shown(k).c_str(), shown(actual).c_str(),
                         shown(old_value).c_str(), shown(new_value).c_str());
            ++lost;
        }
        model.keys[k] = actual;
    }
    for (const auto& [k, expected] : model.keys) {
        if (doubtful.count(k)) continue;
        const std::optional<std::string> actual = read_key(db, k);
        if (actual != expected) {
            std::fprintf(stderr, "key %s holds %s, expected %s\n", shown(k).c_str(), shown(actual).c_str(),
                         shown(expected).c_str());
            ++lost;
        }
    }
    for (const Version& version : model.versions) {
        const std::optional<std::string> actual = read_version(db, version);
        if (actual != version.value) {
            std::fprintf(stderr, "version %s@%llu holds %s, expected %s\n", version.key.c_str(),
                         static_cast<unsigned long long>(version.ts), shown(actual).c_str(), version.value.c_str());
            ++lost;
        }
    }
    return lost;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dir> [runs] [max-kill-ms] [seed]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const int max_kill_ms = argc > 3 ? std::atoi(argv[3]) : 300;
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : std::random_device{}();
    std::printf("seed %llu (%s %s %d %d %llu runs it again)\n", static_cast<unsigned long long>(seed), argv[0],
                dir.c_str(), runs, max_kill_ms, static_cast<unsigned long long>(seed));
    std::fflush(stdout);  // before the forks, which would print it again
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db_dir = dir + "/db";
    std::mt19937_64 random(seed);

    Model model;
    crash::SqlModel sql_model;
    int lost = 0;
    int failed_opens = 0;
    int half_dropped = 0;
    int done = 0;
    for (int run = 0; run < runs; ++run, ++done) {
        const std::string side_path = dir + "/side-" + std::to_string(run);
        const uint64_t writer_seed = random();
        const pid_t child = fork();
        if (child < 0) return 2;
        if (child == 0) run_writer(db_dir, side_path, run, writer_seed);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % static_cast<uint64_t>(max_kill_ms + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            std::fprintf(stderr, "run %d: the writer stopped by itself with status %d\n", run, WEXITSTATUS(status));
            if (WEXITSTATUS(status) == 3) ++failed_opens;
            if (WEXITSTATUS(status) == 6) ++lost;  // a refused write was acknowledged
            if (WEXITSTATUS(status) == 7) ++lost;  // a statement failed
        }
        DatabaseHandle* db = vyk_open(db_dir.c_str());
        if (db == nullptr) {
            std::fprintf(stderr, "run %d: the database does not open after the kill\n", run);
            ++failed_opens;
            ++done;
            break;
        }
        lost += check_run(db, side_path, model);
        const crash::SqlCheck sql = crash::check_sql_run(db, side_path, sql_model);
        lost += sql.lost;
        half_dropped += sql.half_dropped;
        vyk_close(db);
    }
    std::printf("%d runs, %d lost writes, %d failed opens, %d half-dropped tables\n", done, lost, failed_opens,
                half_dropped);
    const bool passed = lost == 0 && failed_opens == 0 && half_dropped == 0;
    if (passed && !std::getenv("VYK_CRASH_KEEP")) std::filesystem::remove_all(dir);
    return passed ? 0 : 1;
}
