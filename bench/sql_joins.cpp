// Equality joins on keys that hold NULLs, end to end through
// vyk_execute_sql and beside SQLite running the same texts.
//
// Tables t(id INT, k INT) and u(id INT, k INT) of kRows rows each, loaded
// through INSERT texts. Row i of t has k = i and row i of u k = (i * 7919) %
// kRows (a permutation, so each key meets at most one row), except that k is
// NULL in the first `percent` rows of every hundred, on both sides: 0, 10
// or 50 percent. A NULL key matches nothing, so the INNER JOIN counts the
// rows whose keys are both present and equal, and the LEFT JOIN every row of
// t once. Each answer is checked once, on both engines, before it is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "c_api/frame.hpp"
#include "engine/sql/execute_sql.hpp"
#include "support/sql_inserts.hpp"
#include "support/sql_runs.hpp"
#include "vyk.h"

namespace {

using vyk::bench::run_on_sqlite;
using vyk::bench::run_on_vyk;

constexpr int64_t kRows = 80'000;

const char* const kJoins[] = {
    "SELECT COUNT(*) FROM t JOIN u ON t.k = u.k",
    "SELECT COUNT(*) FROM t LEFT JOIN u ON t.k = u.k",
};

bool null_key(int64_t i, int64_t percent) { return i % 100 < percent; }
int64_t t_key(int64_t i) { return i; }
int64_t u_key(int64_t i) { return (i * 7919) % kRows; }

std::vector<std::string> inserts(const char* table, int64_t percent, int64_t (*key)(int64_t)) {
    return vyk::bench::insert_texts(table, 0, kRows, [&](int64_t i) {
        return "(" + std::to_string(i) + ", " + (null_key(i, percent) ? std::string("NULL") : std::to_string(key(i))) +
               ")";
    });
}

// The count each join answers, from the generated rows.
int64_t expected_count(int join, int64_t percent) {
    if (join == 1) return kRows;
    std::unordered_set<int64_t> u_keys;
    for (int64_t i = 0; i < kRows; ++i)
        if (!null_key(i, percent)) u_keys.insert(u_key(i));
    int64_t count = 0;
    for (int64_t i = 0; i < kRows; ++i) count += !null_key(i, percent) && u_keys.contains(t_key(i));
    return count;
}

// Both engines holding the tables of one share of NULL keys.
struct Loaded {
    DatabaseHandle* vyk = nullptr;
    sqlite3* sqlite = nullptr;

    explicit Loaded(int64_t percent) {
        vyk = vyk_open_in_memory();
        sqlite3_open(":memory:", &sqlite);
        run_on_sqlite(sqlite, "BEGIN");
        for (const char* table : {"t", "u"}) {
            const std::string create = std::string("CREATE TABLE ") + table + " (id INT, k INT)";
            run_on_vyk(vyk, create);
            run_on_sqlite(sqlite, create);
            for (const std::string& sql : inserts(table, percent, *table == 't' ? t_key : u_key)) {
                run_on_vyk(vyk, sql);
                run_on_sqlite(sqlite, sql);
            }
        }
        run_on_sqlite(sqlite, "COMMIT");
    }
    ~Loaded() {
        vyk_close(vyk);
        sqlite3_close(sqlite);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    int64_t vyk_count(const char* sql) const {
        auto batches = vyk::sql::execute_sql(*vyk->db, sql);
        if (!batches || batches->size() != 1 || (*batches)[0]->num_rows() != 1) return -1;
        return (*batches)[0]->column(0)->value<int64_t>(0);
    }
    int64_t sqlite_count(const char* sql) const {
        int64_t count = -1;
        auto read = [](void* out, int, char** values, char**) {
            *static_cast<int64_t*>(out) = std::stoll(values[0]);
            return 0;
        };
        return sqlite3_exec(sqlite, sql, read, &count, nullptr) == SQLITE_OK ? count : -1;
    }
};

const Loaded& loaded(int64_t percent) {
    static std::map<int64_t, std::unique_ptr<Loaded>> by_percent;
    auto& slot = by_percent[percent];
    if (!slot) slot = std::make_unique<Loaded>(percent);
    return *slot;
}

enum class Engine { Vyk, Sqlite };

// Args: the percent of NULL keys, then the join (0 INNER, 1 LEFT).
void time_join(benchmark::State& state, Engine engine) {
    const int64_t percent = state.range(0);
    const char* sql = kJoins[state.range(1)];
    const Loaded& tables = loaded(percent);
    const bool on_vyk = engine == Engine::Vyk;
    const int64_t count = on_vyk ? tables.vyk_count(sql) : tables.sqlite_count(sql);
    if (count != expected_count(int(state.range(1)), percent)) state.SkipWithError("wrong count");
    for (auto _ : state)
        if (!(on_vyk ? run_on_vyk(tables.vyk, sql) : run_on_sqlite(tables.sqlite, sql)))
            state.SkipWithError("query failed");
    state.SetLabel(std::string(sql) + ", " + std::to_string(percent) + "% NULL keys");
}

void BM_JoinVyk(benchmark::State& state) { time_join(state, Engine::Vyk); }
void BM_JoinSqlite(benchmark::State& state) { time_join(state, Engine::Sqlite); }

BENCHMARK(BM_JoinVyk)->ArgsProduct({{0, 10, 50}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JoinSqlite)->ArgsProduct({{0, 10, 50}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
