// power_loss_check: a file-based database opens after any power loss with
// every write it acknowledged as durable.
//
// Each workload forks a writer that arms the file journal
// (util/file_journal.hpp) on a fresh database directory, opens the
// database, runs the workload of kv_workload.hpp with its notes in the
// journal, and closes it. Its shape has more keys, larger batches and more
// flushes than the crash check's, so that table stores compact, and index
// statements among its SQL. Every other writer runs with file faults
// injected now and then (injected_faults.hpp), and goes on past the
// operations they fail. The journal is then cut at random points
// (cut_points says how they are drawn); at each, a power loss is drawn
// (seeded, loss_draw.hpp) from what the journal's prefix did
// (util/power_loss.hpp), written into a fresh directory, and opened by a
// child under a watchdog, which checks it against the oracle of
// loss_oracle.hpp built from the prefix's notes, closes it, then opens and
// checks it once more: an open must not leave what the next open refuses.
// That child journals its own opens too, and a point of that journal gives
// a power loss during recovery, opened and checked in turn.
//
// Kills chain with losses. A point may be a kill instead, whose page cache
// the child opens: a power loss during that recovery then loses what the
// killed writer left unsynced too. And at one point of each workload the
// writer is killed, and a second writer session opens what the kill left,
// writes on (with faults or not) and closes; its journal is checked at
// points of its own, each power loss applied to what neither session
// synced.
//
// Usage:
//   power_loss_check <dir> [workloads] [points] [operations] [seed]
//   power_loss_check --replay <loss-seed|kill> <dir> <journal> <records> [<journal> <records>]...
// The first prints the seed first (a fresh one when none is given), a line
// for each point that fails (the loss drawn, what the opens printed, and the
// --replay command that plays that point alone, its journals kept under
// <dir>), and at the end "N points, F failed"; it exits 1 unless F is 0.
// A replay plays a chain of journals: each but the last killed at its
// records, the last losing power at its records (or killed, for "kill").
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "injected_faults.hpp"
#include "kv_workload.hpp"
#include "loss_draw.hpp"
#include "loss_oracle.hpp"
#include "util/file_journal.hpp"
#include "util/power_loss.hpp"
#include "vyk.h"

namespace {

using namespace crash;
using vyk::FileJournalReplay;
using vyk::JournalKind;
using vyk::JournalRecord;

// A workload that passes the compaction threshold of 5000 logged keys in
// its tables, flushes often, and writes values of many lengths.
WorkloadShape power_loss_shape() {
    WorkloadShape shape;
    shape.keys = 7000;
    shape.max_batch = 400;
    shape.value_padding = 40;
    shape.flush_percent = 8;
    shape.sql.index_statements = true;
    return shape;
}

// Long enough for an open under a sanitizer on a loaded machine; an open
// that takes longer hangs.
constexpr auto kWatchdog = std::chrono::seconds(300);

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Waits for `child` up to the watchdog; kills it past that. Answers its
// wait status, or -1 when it was killed.
int wait_with_watchdog(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string describe_status(int status) {
    if (status == -1) return "hung (killed by the watchdog)";
    if (WIFSIGNALED(status)) return "crashed with signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
        case 0: return "passed";
        case 1: return "opened with wrong contents";
        case 2: return "failed to open";
        case 3: return "opened, then failed its second open";
        case 4: return "opened, then held wrong contents at its second open";
        default: return "stopped with status " + std::to_string(WEXITSTATUS(status));
    }
}

// ---- the opens ----

struct Verdict {
    int status = 0;
    std::string said;  // what the child printed on stderr
};

// Opens `dir` in a child under the watchdog, checks it against `oracle`,
// closes it, and does the same once more. With `journal`, the child
// journals its opens there, the notes first, for a loss during recovery.
Verdict open_and_check(const std::string& dir, const LossOracle& oracle, const std::vector<std::string>& notes,
                       const std::string& journal) {
    const std::string said_path = dir + ".said";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return {2, "fork failed"};
    if (child == 0) {
        const int said = ::open(said_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (said < 0 || ::dup2(said, STDERR_FILENO) < 0) _exit(9);
        if (!journal.empty()) {
            if (!vyk::start_file_journal(journal, dir)) _exit(8);
            for (const std::string& note : notes) vyk::note_in_file_journal(note);
        }
        for (int open = 0; open < 2; ++open) {
            DatabaseHandle* db = vyk_open(dir.c_str());
            if (db == nullptr) {
                std::fprintf(stderr, "open %d answered NULL\n", open + 1);
                _exit(open == 0 ? 2 : 3);
            }
            const int differences = oracle.check(db);
            vyk_close(db);
            if (differences > 0) _exit(open == 0 ? 1 : 4);
        }
        _exit(journal.empty() || vyk::stop_file_journal() ? 0 : 8);
    }
    const int status = wait_with_watchdog(child);
    return {status, read_file(said_path)};
}

// ---- the points ----

struct Run {
    std::string dir;
    std::mt19937_64 random;
    int points = 0;
    int failed = 0;
};

// The name that the file synced by the record at `point` was created
// with; empty when that record is no sync of a file.
std::string synced_at(const std::vector<JournalRecord>& records, size_t point) {
    if (point >= records.size() || records[point].kind != JournalKind::Sync) return {};
    for (size_t i = point; i-- > 0;) {
        const JournalRecord& record = records[i];
        const bool names_it = record.kind == JournalKind::Existing || record.kind == JournalKind::Create ||
                              record.kind == JournalKind::Link || record.kind == JournalKind::MakeDirectory;
        if (names_it && record.ino == records[point].ino) return record.name;
    }
    return {};
}

// The syncs of a journal, by the kind of operation they serve (the first
// words of its note: "B I", "B F", "B Q C", ...): all of them, and the last
// of each operation, the one its acknowledgment waited for.
struct SyncsOfOperations {
    std::map<std::string, std::vector<size_t>> all;
    std::map<std::string, std::vector<size_t>> last;
};

SyncsOfOperations syncs_of_operations(const std::vector<JournalRecord>& records, size_t first) {
    SyncsOfOperations syncs;
    std::string operation;
    size_t last_sync = SIZE_MAX;  // of the operation noted last
    for (size_t i = first; i < records.size(); ++i) {
        const JournalRecord& record = records[i];
        if (record.kind == JournalKind::Sync) {
            syncs.all[operation].push_back(i);
            last_sync = i;
        } else if (record.kind == JournalKind::Note && record.bytes == "A") {
            if (last_sync != SIZE_MAX) syncs.last[operation].push_back(last_sync);
            last_sync = SIZE_MAX;
        } else if (record.kind == JournalKind::Note && record.bytes.rfind("B ", 0) == 0) {
            operation = record.bytes.substr(0, record.bytes.find(' ', record.bytes.rfind("B Q ", 0) == 0 ? 4 : 2));
            last_sync = SIZE_MAX;
        }
    }
    return syncs;
}

// The indices at which to cut `records` (the records before each are
// played), from `first` on, ascending: `count` of them, less those drawn
// twice. Some are uniform; some fall just before a sync of a kind of
// operation drawn first (so that every kind of acknowledged operation has
// its syncs tried, the one it waited for most often); some just before or
// after a creation, rename, link or removal.
std::vector<size_t> cut_points(const std::vector<JournalRecord>& records, size_t first, int count,
                               std::mt19937_64& random) {
    const SyncsOfOperations syncs = syncs_of_operations(records, first);
    std::vector<size_t> name_changes;
    for (size_t i = first; i < records.size(); ++i) {
        const JournalKind kind = records[i].kind;
        if (kind != JournalKind::Write && kind != JournalKind::Truncate && kind != JournalKind::Note &&
            kind != JournalKind::Sync)
            name_changes.push_back(i);
    }
    const auto any_of = [&](const std::vector<size_t>& indices) { return indices[random() % indices.size()]; };
    std::vector<size_t> points;
    for (int i = 0; i < count && records.size() > first; ++i) {
        const uint64_t way = random() % 5;
        if (way < 2 && !syncs.all.empty()) {
            auto operation = syncs.all.begin();
            std::advance(operation, random() % syncs.all.size());
            const auto last = syncs.last.find(operation->first);
            const bool waited_for = last != syncs.last.end() && random() % 2 == 0;
            points.push_back(any_of(waited_for ? last->second : operation->second));
        } else if (way == 2 && !name_changes.empty()) {
            points.push_back(any_of(name_changes) + random() % 2);
        } else {
            points.push_back(first + random() % (records.size() - first + 1));
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// A link of a chain: a journal played to a point.
struct Link {
    std::string journal;
    size_t point = 0;
};

// A journal played up to a point: what its files went through, and the
// oracle of its notes (kept as well, for a journal of a recovery). It may
// go on from a journal whose process was killed where that one is played
// to: the links before it.
struct PlayedJournal {
    explicit PlayedJournal(const std::string& journal_path)
        : path(journal_path), records(vyk::read_file_journal(read_file(journal_path))) {}

    PlayedJournal(const std::string& journal_path, const PlayedJournal& killed)
        : path(journal_path),
          records(vyk::read_file_journal(read_file(journal_path))),
          chain(killed.chain),
          files(killed.files),
          oracle(killed.oracle),
          notes(killed.notes) {
        chain.push_back({killed.path, killed.played});
        files.continue_after_kill();
        oracle.note("K");
        notes.push_back("K");
    }

    void play_until(size_t point) {
        for (; played < std::min(point, records.size()); ++played) {
            const JournalRecord& record = records[played];
            files.apply(record);
            if (record.kind == JournalKind::Note) {
                oracle.note(record.bytes);
                notes.push_back(record.bytes);
            }
        }
    }

    // The index after the description of what the root held at the arming,
    // and after the notes that follow it (those a journal of a recovery
    // starts with).
    size_t first_change() const {
        size_t first = 0;
        while (first < records.size() &&
               (records[first].kind == JournalKind::Root || records[first].kind == JournalKind::Existing))
            ++first;
        while (first < records.size() && records[first].kind == JournalKind::Note) ++first;
        return first;
    }

    // The command that plays the loss of `seed` ("kill": none) at `point`
    // again, into `dir`.
    std::string replay(const char* program, const std::string& seed, size_t point, const std::string& dir) const {
        std::string command = std::string(program) + " --replay " + seed + " " + dir;
        for (const Link& link : chain) command += " " + link.journal + " " + std::to_string(link.point);
        return command + " " + path + " " + std::to_string(point);
    }

    const std::string path;
    const std::vector<JournalRecord> records;
    std::vector<Link> chain;
    FileJournalReplay files;
    LossOracle oracle;
    std::vector<std::string> notes;
    size_t played = 0;
};

// What ends a journal's process at a point: a power loss drawn from
// `seed`, or a kill, which leaves the page cache.
struct Ending {
    bool kill = false;
    uint64_t seed = 0;
};

// Writes what `ending` leaves where `journal` is played to into `dir` and
// opens it, journaling the opens into `recovery_journal`, if given;
// answers whether it passed, printing the failure with `replay`, the
// command that plays it again.
bool check_point(const PlayedJournal& journal, Ending ending, const std::string& dir, const std::string& replay,
                 const std::string& recovery_journal = {}) {
    std::vector<std::string> choices = {"killed: the page cache kept"};
    vyk::FileTree tree;
    if (!ending.kill) {
        RandomLoss plan(ending.seed, journal.files, synced_at(journal.records, journal.played));
        tree = journal.files.lose_power(plan);
        choices = plan.choices();
    } else {
        tree = journal.files.cached();
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!vyk::write_file_tree(tree, dir)) {
        std::printf("FAIL: cannot write the loss into %s\n", dir.c_str());
        return false;
    }
    // After a kill the journal of the opens goes on from this one; after a
    // power loss it starts anew, from the notes so far.
    const std::vector<std::string> notes = ending.kill ? std::vector<std::string>{} : journal.notes;
    const Verdict verdict = open_and_check(dir, journal.oracle, notes, recovery_journal);
    if (verdict.status == 0) return true;
    std::printf("FAIL %s: %s\n  loss:", replay.c_str(), describe_status(verdict.status).c_str());
    for (const std::string& choice : choices) std::printf("\n    %s", choice.c_str());
    std::printf("\n  the opens said:\n%s\n", verdict.said.c_str());
    std::fflush(stdout);
    return false;
}

// Checks `count` points of `journal`: at each a power loss, or now and then
// a kill while `links` allows one more; a point that passes while `links`
// allows one more has a point of the journal of its own opens checked too,
// after what the loss left, or on top of the killed page cache.
void check_points(const char* program, PlayedJournal& journal, int count, int links, Run& run) {
    for (size_t point : cut_points(journal.records, journal.first_change(), count, run.random)) {
        journal.play_until(point);
        const Ending ending{.kill = links > 0 && run.random() % 5 == 0, .seed = run.random()};
        const std::string dir = journal.path + "-" + std::to_string(point) + (ending.kill ? "k" : "");
        const std::string replay =
            journal.replay(program, ending.kill ? "kill" : std::to_string(ending.seed), point, dir + "-again");
        const std::string recovery_journal = links > 0 ? dir + ".journal" : std::string();
        ++run.points;
        if (!check_point(journal, ending, dir, replay, recovery_journal)) {
            ++run.failed;
        } else if (ending.kill) {
            PlayedJournal recovery(recovery_journal, journal);
            check_points(program, recovery, 1, links - 1, run);
        } else if (links > 0) {
            PlayedJournal recovery(recovery_journal);
            check_points(program, recovery, 1, links - 1, run);
        }
    }
}

std::string describe_writer(int status) {
    if (status == -1 || WIFSIGNALED(status)) return describe_status(status);
    switch (WEXITSTATUS(status)) {
        case 3: return "could not open the database";
        case 6: return "had a write acknowledged that the database must refuse";
        case 8: return "could not keep its journal";
        default: return "saw an operation fail with no fault injected";
    }
}

// A writer's session: the workload's run number (which its values carry)
// and its length and seed, whether it injects faults, and whether it opens
// what a kill left.
struct Session {
    int run = 0;
    uint64_t operations = 0;
    uint64_t seed = 0;
    bool faults = false;
    uint64_t fault_seed = 0;
    bool after_kill = false;
};

// Runs `session` on `dir` in a child, journaled into `journal`; after a
// kill, it first notes what it finds (LossOracle::session_notes). Answers
// whether it passed, printing why not, with `what`, when it did not.
bool run_writer(const std::string& dir, const std::string& journal, const Session& session, const std::string& what,
                Run& checks) {
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        if (!vyk::start_file_journal(journal, dir)) _exit(8);
        DatabaseHandle* db = vyk_open(dir.c_str());
        if (db == nullptr) _exit(3);
        if (session.after_kill) {
            for (const std::string& note : LossOracle::session_notes(db)) vyk::note_in_file_journal(note);
        }
        std::optional<InjectedFaults> faults;
        if (session.faults) faults.emplace(session.fault_seed);
        bool unexpected = false;
        const auto note = [&](const std::string& line) {
            if (faults) {
                if (const std::string armed = faults->before(line); !armed.empty()) vyk::note_in_file_journal(armed);
            }
            vyk::note_in_file_journal(line);
            if (line == "E" && !(faults && faults->fired())) unexpected = true;
        };
        std::mt19937_64 random(session.seed);
        WorkloadShape shape = power_loss_shape();
        shape.note_failures = true;
        int status = run_workload(db, random, session.run, shape, note, session.operations);
        if (faults) faults->stop();
        vyk_close(db);
        if (status == 0 && unexpected) status = 7;
        _exit(vyk::stop_file_journal() ? status : 8);
    }
    const int status = wait_with_watchdog(writer);
    if (status == 0) return true;
    std::printf("FAIL: %s %s\n", what.c_str(), describe_writer(status).c_str());
    ++checks.failed;
    return false;
}

// Runs one workload into a journal and checks `points` points of it; then
// kills it at a point and checks `points / 2` points of a session that
// opens what the kill left and writes on. Workloads of even number, and
// half the sessions after a kill, run with faults injected.
void check_workload(const char* program, int workload, int points, uint64_t operations, Run& run) {
    const std::string name = run.dir + "/w" + std::to_string(workload);
    std::filesystem::create_directories(name + "-db");
    const Session writer{
        .run = workload, .operations = operations, .seed = run.random(), .faults = workload % 2 == 0,
        .fault_seed = run.random()};
    run_writer(name + "-db", name + ".journal", writer, "the writer of workload " + std::to_string(workload), run);
    PlayedJournal journal(name + ".journal");
    check_points(program, journal, points, 1, run);

    PlayedJournal killed(name + ".journal");
    const std::vector<size_t> kill = cut_points(killed.records, killed.first_change(), 1, run.random);
    if (kill.empty()) return;
    killed.play_until(kill.front());
    const std::string dir = name + "-" + std::to_string(kill.front()) + "k-db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!vyk::write_file_tree(killed.files.cached(), dir)) {
        std::printf("FAIL: cannot write the kill into %s\n", dir.c_str());
        ++run.failed;
        return;
    }
    const std::string after = name + "-" + std::to_string(kill.front()) + "k.journal";
    const Session second{.run = workload + 1000,
                         .operations = operations / 4,
                         .seed = run.random(),
                         .faults = run.random() % 2 == 0,
                         .fault_seed = run.random(),
                         .after_kill = true};
    const std::string what =
        "the session after the kill of " + killed.replay(program, "kill", kill.front(), dir + "-again");
    if (!run_writer(dir, after, second, what, run)) return;
    PlayedJournal written_after(after, killed);
    check_points(program, written_after, points / 2, 1, run);
}

// Plays one point of a chain of kept journals again: each but the last
// killed at its point, the last losing power at its point (or killed, for
// the seed "kill").
int replay_point(const std::string& seed, const std::string& dir, std::span<char*> links) {
    std::unique_ptr<PlayedJournal> journal;
    for (size_t i = 0; i + 1 < links.size(); i += 2) {
        journal = journal ? std::make_unique<PlayedJournal>(links[i], *journal)
                          : std::make_unique<PlayedJournal>(links[i]);
        journal->play_until(std::strtoull(links[i + 1], nullptr, 10));
    }
    if (!journal) return 2;
    const Ending ending{.kill = seed == "kill", .seed = std::strtoull(seed.c_str(), nullptr, 10)};
    const bool passed = check_point(*journal, ending, dir, "replay");
    std::printf("%s; the loss is in %s\n", passed ? "passed" : "failed", dir.c_str());
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && argc % 2 == 0 && std::string(argv[1]) == "--replay")
        return replay_point(argv[2], argv[3], std::span<char*>(argv + 4, static_cast<size_t>(argc - 4)));
    if (argc < 2 || std::string(argv[1]) == "--replay") {
        std::fprintf(stderr,
                     "usage: %s <dir> [workloads] [points] [operations] [seed]\n"
                     "       %s --replay <loss-seed|kill> <dir> <journal> <records> [<journal> <records>]...\n",
                     argv[0], argv[0]);
        return 2;
    }
    const int workloads = argc > 2 ? std::atoi(argv[2]) : 2;
    const int points = argc > 3 ? std::atoi(argv[3]) : 10;
    const uint64_t operations = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1500;
    const uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : std::random_device{}();
    Run run{argv[1], std::mt19937_64(seed)};
    std::printf("seed %llu (%s %s %d %d %llu %llu runs it again)\n", static_cast<unsigned long long>(seed), argv[0],
                run.dir.c_str(), workloads, points, static_cast<unsigned long long>(operations),
                static_cast<unsigned long long>(seed));
    std::filesystem::remove_all(run.dir);
    std::filesystem::create_directories(run.dir);
    for (int workload = 0; workload < workloads; ++workload) check_workload(argv[0], workload, points, operations, run);
    std::printf("%d points, %d failed\n", run.points, run.failed);
    if (run.failed == 0 && !std::getenv("VYK_CRASH_KEEP")) std::filesystem::remove_all(run.dir);
    return run.failed == 0 ? 0 : 1;
}
