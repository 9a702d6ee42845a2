// power_loss_check: a file-based database opens after any power loss with
// every write it acknowledged as durable.
//
// Each workload forks a writer that arms the file journal
// (util/file_journal.hpp) on a fresh database directory, opens the
// database, runs the workload of kv_workload.hpp with its notes in the
// journal, and closes it. Its shape has more keys, larger batches and more
// flushes than the crash check's, so that table stores compact, and index
// statements among its SQL. The journal is then cut at random points
// (cut_points says how they are drawn); at each, a power loss is drawn (seeded) from what the journal's prefix did
// (util/power_loss.hpp), written into a fresh directory, and opened by a
// child under a watchdog, which checks it against the oracle of
// loss_oracle.hpp built from the prefix's notes, closes it, then opens and
// checks it once more: an open must not leave what the next open refuses.
// That child journals its own opens too, and a point of that journal gives
// a power loss during recovery, opened and checked in turn.
//
// A drawn loss is one of: every file and directory losing at random (each
// file keeping, dropping, or keeping its size and zeroing pages or its
// tail of what it received since its last sync; each directory keeping,
// dropping, or keeping some of its entry changes since its last sync); one
// file alone losing so; or everything not synced lost.
//
// Usage:
//   power_loss_check <dir> [workloads] [points] [operations] [seed]
//   power_loss_check --replay <journal> <records> <loss-seed> <dir>
// The first prints the seed first (a fresh one when none is given), a line
// for each point that fails (the loss drawn, what the opens printed, and the
// --replay command that plays that point alone, its journal kept under
// <dir>), and at the end "N points, F failed"; it exits 1 unless F is 0.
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kv_workload.hpp"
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

// ---- the loss ----

// A seeded draw of what a power loss keeps; lists its choices.
class RandomLoss final : public vyk::LossPlan {
public:
    // `focus`: the name of a file whose sync the loss comes just before,
    // which a loss of one file takes most often.
    RandomLoss(uint64_t seed, const FileJournalReplay& replay, const std::string& focus) : random_(seed) {
        const int style = pick(100);
        if (style < 15) {
            style_ = Style::SyncedOnly;
            choices_.push_back("everything not synced lost");
            return;
        }
        if (style >= (focus.empty() ? 50 : 75)) return;
        std::vector<std::string> unsynced = replay.unsynced_files();
        const auto focused = std::find_if(unsynced.begin(), unsynced.end(), [&](const std::string& path) {
            return path == focus || path.ends_with("/" + focus);
        });
        if (focused != unsynced.end() && pick(4) != 0) unsynced = {*focused};
        if (unsynced.empty()) return;
        style_ = Style::OneFile;
        one_file_ = unsynced[static_cast<size_t>(pick(static_cast<int>(unsynced.size())))];
    }

    const std::vector<std::string>& choices() const { return choices_; }

    std::vector<bool> entry_changes(const std::string& path, std::span<const vyk::EntryChange> changes) override {
        const std::vector<bool> kept = style_ == Style::Mixed ? drawn_changes(changes.size())
                                                              : std::vector<bool>(changes.size(), style_ == Style::OneFile);
        std::string lost;
        for (size_t i = 0; i < changes.size(); ++i) {
            if (!kept[i]) lost += " [" + changes[i].describe() + "]";
        }
        if (!lost.empty() && style_ != Style::SyncedOnly) choices_.push_back((path.empty() ? "." : path) + "/ lost" + lost);
        return kept;
    }

    vyk::FileLoss file(const vyk::UnsyncedFile& file) override {
        if (style_ == Style::SyncedOnly) return dropped(file);
        if (style_ == Style::OneFile && file.path != one_file_) return {.size = file.size};
        const int way = pick(100);
        const int keep_share = style_ == Style::OneFile ? 0 : 25;
        if (way < keep_share) return {.size = file.size};
        if (way < keep_share + 15) return noted(file, dropped(file), "dropped");
        if (way < keep_share + 50) return noted(file, zeroed_tail(file), "new size, tail zeroed");
        return noted(file, mixed_pages(file), "pages");
    }

private:
    enum class Style { Mixed, OneFile, SyncedOnly };

    int pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

    // All kept, none, a prefix (as a journaling file system keeps them, in
    // order), or any of them.
    std::vector<bool> drawn_changes(size_t count) {
        const int way = pick(100);
        std::vector<bool> kept(count, way < 35);
        if (way >= 70 && way < 90) std::fill(kept.begin(), kept.begin() + pick(static_cast<int>(count) + 1), true);
        if (way >= 90) {
            for (size_t i = 0; i < count; ++i) kept[i] = pick(2) == 0;
        }
        return kept;
    }

    static vyk::FileLoss dropped(const vyk::UnsyncedFile& file) {
        vyk::FileLoss loss{.size = file.synced_size};
        for (uint64_t page : file.pages) loss.pages[page] = vyk::PageLoss::Dropped;
        return loss;
    }

    vyk::FileLoss zeroed_tail(const vyk::UnsyncedFile& file) {
        vyk::FileLoss loss{.size = file.size};
        if (file.size > file.first_changed)
            loss.zeros_from = file.first_changed + random_() % (file.size - file.first_changed);
        return loss;
    }

    vyk::FileLoss mixed_pages(const vyk::UnsyncedFile& file) {
        vyk::FileLoss loss{.size = file.sizes[static_cast<size_t>(pick(static_cast<int>(file.sizes.size())))]};
        for (uint64_t page : file.pages) {
            const int way = pick(3);
            loss.pages[page] = way == 0 ? vyk::PageLoss::Kept : way == 1 ? vyk::PageLoss::Dropped : vyk::PageLoss::Zeroed;
        }
        return loss;
    }

    vyk::FileLoss noted(const vyk::UnsyncedFile& file, vyk::FileLoss loss, const std::string& how) {
        std::string text = file.path + ": " + how + ", " + std::to_string(loss.size) + " bytes (synced " +
                           std::to_string(file.synced_size) + ", cached " + std::to_string(file.size) + ")";
        if (loss.zeros_from != UINT64_MAX) text += ", zeros from byte " + std::to_string(loss.zeros_from);
        std::string pages;
        for (const auto& [page, fate] : loss.pages) {
            if (fate != vyk::PageLoss::Kept && page * vyk::kPowerLossPage < loss.size)
                pages += " " + std::to_string(page) + (fate == vyk::PageLoss::Zeroed ? "z" : "d");
        }
        if (!pages.empty()) text += ", pages zeroed (z) or dropped (d):" + pages;
        choices_.push_back(text);
        return loss;
    }

    std::mt19937_64 random_;
    Style style_ = Style::Mixed;
    std::string one_file_;
    std::vector<std::string> choices_;
};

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

// A journal played up to a point: what its files went through, and the
// oracle of its notes (kept as well, for a journal of a recovery).
struct PlayedJournal {
    explicit PlayedJournal(const std::string& path) : records(vyk::read_file_journal(read_file(path))) {}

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

    const std::vector<JournalRecord> records;
    FileJournalReplay files;
    LossOracle oracle;
    std::vector<std::string> notes;
    size_t played = 0;
};

// Draws the loss of `seed` where `journal` is played to, writes it into
// `dir` and opens it (journaling the opens into `recovery_journal`, if
// given); answers whether it passed, printing the failure with `replay`,
// the command that plays it again.
bool check_point(const PlayedJournal& journal, uint64_t seed, const std::string& dir, const std::string& replay,
                 const std::string& recovery_journal = {}) {
    RandomLoss plan(seed, journal.files, synced_at(journal.records, journal.played));
    const vyk::FileTree tree = journal.files.lose_power(plan);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!vyk::write_file_tree(tree, dir)) {
        std::printf("FAIL: cannot write the loss into %s\n", dir.c_str());
        return false;
    }
    const Verdict verdict = open_and_check(dir, journal.oracle, journal.notes, recovery_journal);
    if (verdict.status == 0) return true;
    std::printf("FAIL %s: %s\n  loss:", replay.c_str(), describe_status(verdict.status).c_str());
    for (const std::string& choice : plan.choices()) std::printf("\n    %s", choice.c_str());
    std::printf("\n  the opens said:\n%s\n", verdict.said.c_str());
    std::fflush(stdout);
    return false;
}

// Checks `count` points of the journal at `path`; a point that passes
// has `recoveries` points of the journal of its own opens checked too.
void check_points(const char* program, const std::string& path, int count, int recoveries, Run& run) {
    PlayedJournal journal(path);
    for (size_t point : cut_points(journal.records, journal.first_change(), count, run.random)) {
        journal.play_until(point);
        const uint64_t seed = run.random();
        const std::string dir = path + "-" + std::to_string(point);
        const std::string replay = std::string(program) + " --replay " + path + " " + std::to_string(point) + " " +
                                   std::to_string(seed) + " " + dir + "-again";
        const std::string recovery_journal = recoveries > 0 ? dir + ".journal" : std::string();
        ++run.points;
        if (!check_point(journal, seed, dir, replay, recovery_journal)) {
            ++run.failed;
        } else if (recoveries > 0) {
            check_points(program, recovery_journal, recoveries, 0, run);
        }
    }
}

// Runs one workload into a journal and checks `points` points of it.
void check_workload(const char* program, int workload, int points, uint64_t operations, Run& run) {
    const std::string name = run.dir + "/w" + std::to_string(workload);
    const std::string db_dir = name + "-db";
    const std::string journal = name + ".journal";
    std::filesystem::create_directories(db_dir);
    const uint64_t writer_seed = run.random();
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        if (!vyk::start_file_journal(journal, db_dir)) _exit(8);
        DatabaseHandle* db = vyk_open(db_dir.c_str());
        if (db == nullptr) _exit(3);
        std::mt19937_64 random(writer_seed);
        const int status = run_workload(db, random, workload, power_loss_shape(),
                                        [](const std::string& line) { vyk::note_in_file_journal(line); }, operations);
        vyk_close(db);
        _exit(vyk::stop_file_journal() ? status : 8);
    }
    const int status = wait_with_watchdog(writer);
    if (status != 0) {
        std::printf("FAIL: the writer of workload %d %s\n", workload, describe_status(status).c_str());
        ++run.failed;
    }
    check_points(program, journal, points, 1, run);
}

// Plays one point of a kept journal again.
int replay_point(const std::string& path, size_t point, uint64_t seed, const std::string& dir) {
    PlayedJournal journal(path);
    journal.play_until(point);
    const bool passed = check_point(journal, seed, dir, "replay");
    std::printf("%s; the loss is in %s\n", passed ? "passed" : "failed", dir.c_str());
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--replay")
        return replay_point(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), argv[5]);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <dir> [workloads] [points] [operations] [seed]\n"
                     "       %s --replay <journal> <records> <loss-seed> <dir>\n",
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
