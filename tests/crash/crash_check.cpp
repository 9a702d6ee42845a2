// crash_check: acknowledged writes of a file-based database survive SIGKILL.
//
// Each run forks a writer that opens the database and loops over a mixed
// workload (inserts, deletes, batches, transactions, versioned writes,
// flushes) through the C interface, spread over tables whose names stretch
// the store's file names ("a/b", the empty name, a name of the longest
// length the files hold), with now and then a write to a name that the
// files cannot hold ("a_b", ".wos", the schemas table's stem, a name too
// long), which must be refused (the writer stops with status 6 if not, a
// failure of the run). Before each other operation it appends the operation
// to a side file ("B <description>"), and after the operation returns 0 it
// appends "A" (acknowledged). The parent kills the writer with
// SIGKILL at a random moment, reopens the database and checks it against a
// model built from the side file: every acknowledged write is there, and
// nothing deleted came back. The one operation begun but not acknowledged
// may have taken effect or not; each key it touches must hold its old or
// its new value, which the model then adopts. The database carries over
// from run to run, so later runs also kill writers during replay and
// recovery. About one operation in seven is an SQL statement on a few SQL
// tables instead, checked as sql_workload.hpp says; a statement that fails
// stops the writer with status 7, a failure of the run.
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

#include "sql_workload.hpp"
#include "vyk.h"

namespace {

constexpr int kKeys = 300;
constexpr const char* kVersionTable = "v";

// The tables of the mix, by index in the side file.
const std::vector<std::string>& tables() {
    static const std::vector<std::string> names = {"t", "a/b", "", std::string(247, 'l')};
    return names;
}
// Names whose writes the database refuses once the tables above are open.
const std::vector<std::string>& refused_tables() {
    static const std::vector<std::string> names = {"a_b", ".wos", "__meta___schemas", std::string(248, 'l')};
    return names;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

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
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    // Each table of the mix writes first, so that it owns its files before
    // any refused name comes: a name claims a file stem by writing to it
    // (reading claims nothing), and an open releases claims on files that
    // hold no record.
    for (size_t t = 0; t < tables().size(); ++t) {
        const std::string k = "k0";
        const std::string value = "r" + std::to_string(run) + "first";
        side.line("B I " + std::to_string(t) + " " + k + " " + value);
        if (vyk_insert(db, tables()[t].c_str(), bytes(k), k.size(), bytes(value), value.size()) != 0) _exit(5);
        side.line("A");
    }
    auto key = [&] { return "k" + std::to_string(pick(kKeys)); };
    // Distinct keys, so that an operation's effect on each is one value.
    auto distinct_keys = [&](int n) {
        std::map<std::string, bool> chosen;
        while (static_cast<int>(chosen.size()) < n) chosen[key()] = true;
        std::vector<std::string> keys;
        for (auto& [k, unused] : chosen) keys.push_back(k);
        return keys;
    };
    for (uint64_t seq = 0;; ++seq) {
        const std::string value = "r" + std::to_string(run) + "s" + std::to_string(seq);
        if (pick(100) < 15) {
            // A statement that fails stops the writer with status 7.
            const auto note = [&](const std::string& line) { side.line(line); };
            if (crash::run_sql_operation(db, random, value, note) != 0) _exit(7);
            side.line("A");
            continue;
        }
        const int kind = pick(100);
        const int table_index = pick(static_cast<int>(tables().size()));
        const char* table = tables()[static_cast<size_t>(table_index)].c_str();
        const std::string on = std::to_string(table_index) + " ";
        if (pick(30) == 0) {
            const std::string& refused = refused_tables()[static_cast<size_t>(pick(4))];
            const std::string k = key();
            const int32_t refused_rc = kind % 2 == 0
                                           ? vyk_insert(db, refused.c_str(), bytes(k), k.size(), bytes(value), value.size())
                                           : vyk_delete(db, refused.c_str(), bytes(k), k.size());
            if (refused_rc == 0) _exit(6);
            continue;
        }
        int32_t rc = 0;
        if (kind < 40) {
            const std::string k = key();
            side.line("B I " + on + k + " " + value);
            rc = vyk_insert(db, table, bytes(k), k.size(), bytes(value), value.size());
        } else if (kind < 60) {
            const std::string k = key();
            side.line("B D " + on + k);
            rc = vyk_delete(db, table, bytes(k), k.size());
        } else if (kind < 75) {
            const std::vector<std::string> keys = distinct_keys(1 + pick(20));
            std::string line = "B W " + std::to_string(table_index);
            std::vector<const uint8_t*> key_ptrs, value_ptrs;
            std::vector<size_t> key_lens, value_lens;
            for (const std::string& k : keys) {
                line += " " + k;
                key_ptrs.push_back(bytes(k));
                key_lens.push_back(k.size());
                value_ptrs.push_back(bytes(value));
                value_lens.push_back(value.size());
            }
            side.line(line + " = " + value);
            rc = vyk_insert_batch(db, table, key_ptrs.data(), key_lens.data(), value_ptrs.data(), value_lens.data(),
                                  keys.size());
        } else if (kind < 87) {
            const std::vector<std::string> keys = distinct_keys(2 + pick(6));
            Transaction* txn = vyk_begin_transaction(db);
            std::string line = "B X " + on + value;
            for (size_t i = 0; i < keys.size(); ++i) {
                const bool remove = i % 3 == 2;
                line += (remove ? " -" : " +") + keys[i];
                if (remove)
                    vyk_transaction_delete(txn, table, bytes(keys[i]), keys[i].size());
                else
                    vyk_transaction_insert(txn, table, bytes(keys[i]), keys[i].size(), bytes(value), value.size());
            }
            side.line(line);
            rc = vyk_transaction_commit(txn);
        } else if (kind < 98) {
            const std::string k = "vk" + std::to_string(pick(50));
            const uint64_t ts = vyk_allocate_commit_ts(db);
            side.line("B V " + k + " " + std::to_string(ts) + " " + value);
            rc = vyk_insert_versioned(db, kVersionTable, bytes(k), k.size(), bytes(value), value.size(), ts);
        } else {
            side.line("B F");
            rc = vyk_flush(db);
        }
        if (rc != 0) _exit(5);
        side.line("A");
    }
}

// ---- the checker (parent) ----

struct Version {
    std::string key;
    uint64_t ts;
    std::string value;
};

// A key of one of the tables(): (table index, key).
using TableKey = std::pair<int, std::string>;

struct Model {
    std::map<TableKey, std::optional<std::string>> keys;  // nullopt: deleted
    std::vector<Version> versions;
};

// The key changes an operation makes: key -> new value (nullopt: deleted).
using Changes = std::vector<std::pair<TableKey, std::optional<std::string>>>;

struct Operation {
    Changes changes;
    std::optional<Version> version;
};

Operation parse(const std::string& line) {
    std::istringstream in(line.substr(2));
    std::string kind;
    in >> kind;
    Operation op;
    int t = 0;
    if (kind == "I") {
        std::string k, v;
        in >> t >> k >> v;
        op.changes.push_back({{t, k}, v});
    } else if (kind == "D") {
        std::string k;
        in >> t >> k;
        op.changes.push_back({{t, k}, std::nullopt});
    } else if (kind == "W") {
        in >> t;
        std::vector<std::string> keys;
        for (std::string word; in >> word && word != "=";) keys.push_back(word);
        std::string v;
        in >> v;
        for (const std::string& k : keys) op.changes.push_back({{t, k}, v});
    } else if (kind == "X") {
        std::string v;
        in >> t >> v;
        for (std::string word; in >> word;) {
            if (word[0] == '-')
                op.changes.push_back({{t, word.substr(1)}, std::nullopt});
            else
                op.changes.push_back({{t, word.substr(1)}, v});
        }
    } else if (kind == "V") {
        Version version;
        in >> version.key >> version.ts >> version.value;
        op.version = version;
    }
    return op;
}

std::optional<std::string> read_key(DatabaseHandle* db, const TableKey& table_key) {
    const auto& [table, key] = table_key;
    uint8_t* out = nullptr;
    size_t len = 0;
    if (vyk_get(db, tables()[static_cast<size_t>(table)].c_str(), bytes(key), key.size(), &out, &len) != 0)
        return std::nullopt;
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

std::optional<std::string> read_version(DatabaseHandle* db, const Version& version) {
    uint8_t* out = nullptr;
    size_t len = 0;
    if (vyk_get_snapshot(db, kVersionTable, bytes(version.key), version.key.size(), version.ts, &out, &len) != 0)
        return std::nullopt;
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

std::string shown(const std::optional<std::string>& value) { return value ? *value : "<none>"; }
std::string shown(const TableKey& key) { return "'" + tables()[static_cast<size_t>(key.first)].substr(0, 8) + "':" + key.second; }

// Applies the side file of one run to the model and checks the database
// against it; answers the number of lost or resurrected writes.
int check_run(DatabaseHandle* db, const std::string& side_path, Model& model) {
    std::ifstream side(side_path);
    std::optional<Operation> pending;
    for (std::string line; std::getline(side, line);) {
        if (line == "A") {
            if (pending) {
                for (auto& [k, v] : pending->changes) model.keys[k] = v;
                if (pending->version) model.versions.push_back(*pending->version);
            }
            pending.reset();
        } else if (line.rfind("B ", 0) == 0) {
            pending = parse(line);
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
