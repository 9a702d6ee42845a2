// A writer killed at random points while it flushes and compacts a table
// store always leaves files that reopen to every entry it had flushed.
//
// The writer is this test program started again with
// VYK_TABLE_STORE_CRASH_WRITER="<directory> <first round>": a static
// initializer runs it before main and never returns. (A forked copy of the
// test process could not be used: the thread pools that earlier tests
// started do not exist in a forked child.) It writes round after round and
// reports on its standard output: "ready" once the store is open,
// "compacting" before a flush that will compact, and each round's number
// once that round is flushed. The test kills it with SIGKILL, either at a
// random moment or shortly after a compaction began, reopens the store,
// checks it against a model, and starts the next writer on the same files.
// The kill moments are drawn from a seed that the test prints; setting
// VYK_TEST_SEED to it draws them again (the moments a writer reaches on a
// run of its own still vary).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/native_wos/backend.hpp"
#include "support/scratch_dir.hpp"

extern char** environ;

namespace vyk {
namespace {

using std::chrono::milliseconds;
using Contents = std::map<std::string, std::string>;

constexpr const char* kWriterVariable = "VYK_TABLE_STORE_CRASH_WRITER";
constexpr int kKeysPerRound = 400;
constexpr int kHotKeys = 10;
// A writer that is never killed stops here rather than fill the disk.
constexpr int kLastRound = 100000;

std::string round_key(int round, int i) {
    char key[32];
    std::snprintf(key, sizeof key, "r%06d-%04d", round, i);
    return key;
}

// What round `round` writes, in order: its own keys, the hot keys, and
// deletions of every seventh key of the round before.
template <class Put, class Remove>
void apply_round(int round, Put&& put, Remove&& remove) {
    for (int i = 0; i < kKeysPerRound; ++i) put(round_key(round, i), "v" + std::to_string(round) + "-" + std::to_string(i));
    for (int j = 0; j < kHotKeys; ++j) put("hot" + std::to_string(j), std::to_string(round));
    if (round > 0) {
        for (int i = 0; i < kKeysPerRound; i += 7) remove(round_key(round - 1, i));
    }
}

void apply_round(int round, Contents& contents) {
    apply_round(
        round, [&](const std::string& key, std::string value) { contents[key] = std::move(value); },
        [&](const std::string& key) { contents.erase(key); });
}

void report(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(5);
}

[[noreturn]] void run_writer(const char* spec) {
    char dir[4096];
    int round = 0;
    if (std::sscanf(spec, "%4095s %d", dir, &round) != 2) ::_exit(2);
    auto opened = TableStore::open(table_files(dir, "t"));
    if (!opened) ::_exit(3);
    TableStore& store = **opened;
    report("ready");
    for (; round <= kLastRound; ++round) {
        apply_round(
            round, [&](const std::string& key, const std::string& value) { (void)store.insert(key, make_shared_bytes(value)); },
            [&](const std::string& key) { (void)store.insert(key, nullptr); });
        // Hot keys and deletions are logged already, so this may overcount
        // by a few.
        if (store.logged_size() + store.memtable_size() >= TableStore::kCompactionThreshold) report("compacting");
        if (!store.flush()) ::_exit(4);
        report(std::to_string(round));
    }
    ::_exit(0);
}

[[maybe_unused]] const bool kWriterRan = [] {
    if (const char* spec = std::getenv(kWriterVariable)) run_writer(spec);
    return false;
}();

// One writer process and the lines it reports.
class Writer {
public:
    Writer(const std::string& dir, int first_round) : last_flushed_(first_round - 1) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back(std::string(kWriterVariable) + "=" + dir + " " + std::to_string(first_round));
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }

    ~Writer() {
        if (pid_ > 0) kill();
        ::close(out_);
    }

    // Reads reports until `line` comes; false when the writer ends or
    // `timeout` passes first.
    bool wait_for(const std::string& line, milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string got = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (got != "ready" && got != "compacting") last_flushed_ = std::stoi(got);
                if (got == line) return true;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            struct pollfd ready = {out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Kills the writer and answers the last round it reported as flushed.
    int kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << WEXITSTATUS(status);
        pid_ = -1;
        wait_for("", milliseconds(1000));  // the rest of what it wrote
        return last_flushed_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    int last_flushed_;
};

using TableStoreCrashTest = testing::ScratchDirTest;

// The seed of the kill moments: VYK_TEST_SEED when set, to run a failing
// draw again, else a fresh one. Printed and recorded either way.
uint32_t kill_seed() {
    const char* given = std::getenv("VYK_TEST_SEED");
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    std::printf("seed %u (VYK_TEST_SEED=%u runs this draw again)\n", seed, seed);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

TEST_F(TableStoreCrashTest, AWriterKilledAnywhereLosesNothingItFlushed) {
    std::mt19937 random(kill_seed());
    const TableFiles files = table_files(dir_.string(), "t");
    Contents flushed;  // after every round reported
    int last_flushed = -1;
    int killed_in_compaction = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2); ++run) {
        Writer writer(dir_.string(), last_flushed + 1);
        ASSERT_TRUE(writer.wait_for("ready", milliseconds(10000)));
        // Until one round is flushed, each writer lives to flush its first:
        // on a loaded machine no random moment may come late enough, and the
        // run would then prove nothing.
        if (last_flushed < 0) {
            ASSERT_TRUE(writer.wait_for("0", milliseconds(10000))) << "the first writer flushed no round";
        }
        // Every other writer dies within 20 ms of beginning a compaction.
        const bool at_compaction = run % 2 == 1 && writer.wait_for("compacting", milliseconds(2000));
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, at_compaction ? 20000 : 100000)(random)));
        const int reported = writer.kill();
        if (std::filesystem::exists(files.compaction)) ++killed_in_compaction;
        for (; last_flushed < reported;) apply_round(++last_flushed, flushed);

        // Every key must hold its value after the last reported round, or
        // after the round that was under way when the writer died.
        Contents under_way = flushed;
        apply_round(last_flushed + 1, under_way);
        auto store = TableStore::open(files);
        ASSERT_TRUE(store) << store.error().display();
        auto scanned = (*store)->scan();
        ASSERT_TRUE(scanned) << scanned.error().display();
        Contents found;
        for (KvPair& pair : *scanned) found.emplace(std::move(pair.key), std::move(pair.value));
        const auto lookup = [](const Contents& contents, const std::string& key) -> std::optional<std::string> {
            auto it = contents.find(key);
            return it == contents.end() ? std::nullopt : std::optional(it->second);
        };
        std::vector<std::string> keys;
        for (const Contents* contents : {&flushed, &under_way, &found})
            for (const auto& entry : *contents) keys.push_back(entry.first);
        for (const std::string& key : keys) {
            const auto value = lookup(found, key);
            ASSERT_TRUE(value == lookup(flushed, key) || value == lookup(under_way, key))
                << "run " << run << ", last flushed round " << last_flushed << ", key " << key << ": "
                << value.value_or("<absent>");
        }
        auto hot = (*store)->get("hot0");
        ASSERT_TRUE(hot);
        EXPECT_EQ(*hot ? std::optional(**hot) : std::nullopt, lookup(found, "hot0"));
    }
    RecordProperty("rounds", last_flushed + 1);
    RecordProperty("killed_in_compaction", killed_in_compaction);
}

}  // namespace
}  // namespace vyk
