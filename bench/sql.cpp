// SQL end to end as a host runs it: every statement through vyk_execute_sql,
// beside DuckDB (in memory, through its C interface, in the same process;
// set VYK_DUCKDB_LIB, which scripts/bench_sql.sh does) and SQLite.
//
// Tables: t(id INTEGER, grp INTEGER, x DOUBLE, s TEXT) of one million rows,
// loaded through INSERT texts of 1000 rows each, and d(grp INTEGER, label
// TEXT) of 100 rows. Row i of t is (i, i % 100, k / 1e6, 's' || i % 1000)
// with k = (i * 7919) % 1e6, so every x is distinct. DuckDB builds the same
// rows from range() (its load of the INSERT texts is not what is compared).
//
// Printed, with the ratio of each pair measured in this run:
//   - the load against SQLite loading the same texts (autocommit each), and
//     the resident memory each load added;
//   - the median of kRuns warm runs of each query against DuckDB's;
//   - the first query after the load and the first query after an INSERT
//     against the same query warm.
// Each query's answer is read back once through the engine and checked
// against the answer computed from the generated rows.
//
// `--one-core` pins the process to one CPU before anything starts (as
// taskset would: the engine sizes its pool from the CPUs it may run on) and
// sets DuckDB's threads to 1; the load and memory lines are then left out.
#include <sched.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_api/frame.hpp"
#include "duckdb_reference.hpp"
#include "engine/sql/execute_sql.hpp"
#include "support/sql_inserts.hpp"
#include "support/sql_runs.hpp"
#include "vyk.h"

namespace {

using vyk::bench::DuckDb;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kGroups = 100;
constexpr int64_t kRowsPerInsert = vyk::bench::kRowsPerStatement;
constexpr int kRuns = 15;

const char* const kQueries[] = {
    "SELECT COUNT(*) FROM t WHERE x > 0.5",
    "SELECT SUM(x), MIN(x), MAX(x) FROM t WHERE grp < 50",
    "SELECT id, x FROM t WHERE x > 0.99 ORDER BY x DESC LIMIT 10",
    "SELECT t.id, d.label FROM t JOIN d ON t.grp = d.grp WHERE t.x > 0.999",
    "SELECT grp FROM t GROUP BY grp",
};
constexpr int kQueryCount = int(std::size(kQueries));

int64_t x_millionths(int64_t i) { return (i * 7919) % 1'000'000; }
double x_of(int64_t i) { return double(x_millionths(i)) / 1e6; }

std::string x_text(int64_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "%.6f", x_of(i));
    return text;
}

std::string row_text(int64_t i) {
    return "(" + std::to_string(i) + ", " + std::to_string(i % kGroups) + ", " + x_text(i) + ", 's" +
           std::to_string(i % 1000) + "')";
}

std::vector<std::string> fact_inserts(int64_t first, int64_t rows) {
    return vyk::bench::insert_texts("t", first, rows, row_text);
}

std::string dimension_insert() {
    std::string sql = "INSERT INTO d VALUES ";
    for (int64_t g = 0; g < kGroups; ++g) sql += (g ? ", (" : "(") + std::to_string(g) + ", 'label" + std::to_string(g) + "')";
    return sql;
}

const char kCreateFact[] = "CREATE TABLE t (id INTEGER, grp INTEGER, x DOUBLE, s TEXT)";
const char kCreateDimension[] = "CREATE TABLE d (grp INTEGER, label TEXT)";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_sql: %s\n", what.c_str());
    std::exit(1);
}

void run_vyk(DatabaseHandle* db, const std::string& sql) {
    if (!vyk::bench::run_on_vyk(db, sql)) fail("vyk failed: " + sql.substr(0, 80));
}

// The time of one run of `run`, in milliseconds.
double timed(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return ms_since(start);
}

double median_of_runs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) times.push_back(timed(run));
    return median(times);
}

// SQLite loading the same texts, in a child process so that its memory is
// measured on its own: answers {milliseconds, resident MB added}.
std::pair<double, double> sqlite_load(const std::vector<std::string>& texts) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const pid_t child = fork();
    if (child == 0) {
        const double before = resident_mb();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        if (!vyk::bench::run_on_sqlite(db, kCreateFact)) _exit(1);
        const auto start = Clock::now();
        for (const std::string& sql : texts)
            if (!vyk::bench::run_on_sqlite(db, sql)) _exit(1);
        const double figures[2] = {ms_since(start), resident_mb() - before};
        _exit(write(fds[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    double figures[2] = {0, 0};
    const bool read_all = read(fds[0], figures, sizeof figures) == sizeof figures;
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    if (!read_all || status != 0) fail("SQLite load failed");
    return {figures[0], figures[1]};
}

// ---- answers ----------------------------------------------------------------

vyk::sql::Batches answer_of(DatabaseHandle* db, const char* sql) {
    auto batches = vyk::sql::execute_sql(*db->db, sql);
    if (!batches) fail(std::string("query failed: ") + sql);
    return *batches;
}

template <class Row>
std::vector<Row> rows_of(const vyk::sql::Batches& batches, const std::function<Row(const vyk::columnar::RecordBatch&, size_t)>& row) {
    std::vector<Row> out;
    for (const auto& batch : batches)
        for (size_t i = 0; i < batch->num_rows(); ++i) out.push_back(row(*batch, i));
    return out;
}

void expect(bool holds, int query, const std::string& what) {
    if (!holds) fail(std::string("wrong answer to ") + kQueries[query] + ": " + what);
}

// Checks each query's answer on the loaded tables against the rows' own.
void check_answers(DatabaseHandle* db) {
    int64_t over_half = 0;
    double sum = 0, min = 1, max = 0;
    std::vector<std::pair<double, int64_t>> over_99;
    std::vector<std::pair<int64_t, std::string>> joined;
    for (int64_t i = 0; i < kRows; ++i) {
        const double x = x_of(i);
        over_half += x > 0.5;
        if (i % kGroups < 50) sum += x, min = std::min(min, x), max = std::max(max, x);
        if (x > 0.99) over_99.emplace_back(x, i);
        if (x > 0.999) joined.emplace_back(i, "label" + std::to_string(i % kGroups));
    }

    auto count = answer_of(db, kQueries[0]);
    expect(count.size() == 1 && count[0]->column(0)->value<int64_t>(0) == over_half, 0, "count");

    auto sums = answer_of(db, kQueries[1]);
    expect(sums.size() == 1 && sums[0]->num_rows() == 1, 1, "one row");
    const auto& r = *sums[0];
    expect(std::fabs(r.column(0)->value<double>(0) - sum) <= 1e-9 * sum, 1, "sum");
    expect(r.column(1)->value<double>(0) == min && r.column(2)->value<double>(0) == max, 1, "min, max");

    std::sort(over_99.rbegin(), over_99.rend());
    over_99.resize(10);
    auto top = rows_of<std::pair<double, int64_t>>(answer_of(db, kQueries[2]), [](const auto& b, size_t i) {
        return std::pair{b.column(1)->template value<double>(i), b.column(0)->template value<int64_t>(i)};
    });
    expect(top == over_99, 2, "top ten");

    auto pairs = rows_of<std::pair<int64_t, std::string>>(answer_of(db, kQueries[3]), [](const auto& b, size_t i) {
        return std::pair{b.column(0)->template value<int64_t>(i), std::string(b.column(1)->binary_value(i))};
    });
    std::sort(pairs.begin(), pairs.end());
    expect(pairs == joined, 3, "joined rows");

    auto groups = rows_of<int64_t>(answer_of(db, kQueries[4]),
                                   [](const auto& b, size_t i) { return b.column(0)->template value<int64_t>(i); });
    std::sort(groups.begin(), groups.end());
    expect(groups.size() == size_t(kGroups) && groups.front() == 0 && groups.back() == kGroups - 1, 4, "groups");
}

// ---- main -------------------------------------------------------------------

void pin_to_one_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity");
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) fail("sched_setaffinity");
        return;
    }
}

const char* goal_mark(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    const bool one_core = argc > 1 && std::strcmp(argv[1], "--one-core") == 0;
    if (one_core) pin_to_one_cpu();

    const std::vector<std::string> texts = fact_inserts(0, kRows);
    if (!one_core) {
        const auto [sqlite_ms, sqlite_mb] = sqlite_load(texts);
        const double before = resident_mb();
        DatabaseHandle* db = vyk_open_in_memory();
        run_vyk(db, kCreateFact);
        const double load_ms = timed([&] {
            for (const std::string& sql : texts) run_vyk(db, sql);
        });
        const double vyk_mb = resident_mb() - before;
        std::printf("load of %lld rows in INSERT texts of %lld rows\n", (long long)kRows, (long long)kRowsPerInsert);
        std::printf("  vyk %.0f ms, SQLite %.0f ms: speed %.2fx SQLite's (goal >= 0.8x: %s)\n", load_ms, sqlite_ms,
                    sqlite_ms / load_ms, goal_mark(sqlite_ms / load_ms >= 0.8));
        std::printf("  resident memory added: vyk %.0f MB, SQLite %.0f MB: %.1fx (goal <= 5x: %s)\n", vyk_mb,
                    sqlite_mb, vyk_mb / sqlite_mb, goal_mark(vyk_mb / sqlite_mb <= 5));
        vyk_close(db);
    }

    DatabaseHandle* db = vyk_open_in_memory();
    run_vyk(db, kCreateFact);
    run_vyk(db, kCreateDimension);
    for (const std::string& sql : texts) run_vyk(db, sql);
    run_vyk(db, dimension_insert());
    const double first_ms = timed([&] { run_vyk(db, kQueries[0]); });
    check_answers(db);
    if (!one_core) std::printf("  resident memory of the process once loaded again and queried: %.0f MB\n", resident_mb());

    std::optional<DuckDb> duck = DuckDb::open(one_core ? 1 : 0);
    if (duck) {
        const bool built =
            duck->run(kCreateFact) && duck->run(kCreateDimension) &&
            duck->run("INSERT INTO t SELECT i, i % 100, CAST((i * 7919) % 1000000 AS DOUBLE) / 1e6, "
                      "'s' || CAST(i % 1000 AS VARCHAR) FROM range(" + std::to_string(kRows) + ") r(i)") &&
            duck->run(dimension_insert());
        if (!built) fail("DuckDB load failed");
    }

    std::printf("\nwarm queries, median of %d runs, %s\n", kRuns,
                one_core ? "both on one core (DuckDB threads=1)" : "default threads");
    std::printf("  %-72s %9s %9s %7s\n", "query", "vyk ms", "DuckDB ms", "ratio");
    double warm[kQueryCount];
    for (int q = 0; q < kQueryCount; ++q) {
        const std::string sql = kQueries[q];
        warm[q] = median_of_runs([&] { run_vyk(db, sql); });
        if (!duck) {
            std::printf("  Q%d %-69s %9.2f %9s\n", q + 1, kQueries[q], warm[q], "-");
            continue;
        }
        const double reference = median_of_runs([&] {
            if (!duck->run(sql)) fail("DuckDB failed: " + sql);
        });
        std::printf("  Q%d %-69s %9.2f %9.2f %6.2fx %s\n", q + 1, kQueries[q], warm[q], reference,
                    warm[q] / reference, warm[q] <= reference ? "met" : "NOT met");
    }
    if (!duck) std::printf("  (DuckDB left out: set VYK_DUCKDB_LIB to its libduckdb.so)\n");

    // The first query after an INSERT of 1000 new rows, against the same
    // query warm just after.
    std::vector<double> after_write, warm_again;
    for (int r = 0; r < kRuns; ++r) {
        run_vyk(db, fact_inserts(kRows + r * kRowsPerInsert, kRowsPerInsert).front());
        after_write.push_back(timed([&] { run_vyk(db, kQueries[1]); }));
        warm_again.push_back(timed([&] { run_vyk(db, kQueries[1]); }));
    }
    const double write_ratio = median(after_write) / median(warm_again);
    std::printf("\nfirst query after the load (Q1): %.1f ms, %.1fx warm\n", first_ms, first_ms / warm[0]);
    std::printf("first query after an INSERT of %lld rows (Q2): %.2f ms against %.2f ms warm: %.2fx (goal <= 2x: %s)\n",
                (long long)kRowsPerInsert, median(after_write), median(warm_again), write_ratio,
                goal_mark(write_ratio <= 2));
    vyk_close(db);
    return 0;
}
