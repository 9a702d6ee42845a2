// SQL writes end to end through vyk_execute_sql, each on a fresh load of
// one million rows of table t (support/sql_inserts.hpp) and beside SQLite
// running the same texts: a DELETE of half its rows and an UPDATE of a
// tenth, each one statement. And 100,000 single vyk_delete calls (every
// tenth key) on a key-value table of a million entries, beside LMDB deleting
// the same keys one transaction each.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/kv_workload.hpp"
#include "support/sql_inserts.hpp"
#include "support/sql_runs.hpp"
#include "vyk.h"

namespace {

using vyk::bench::fact_row_text;
using vyk::bench::insert_texts;
// One million rows, which fact_inserts splits into 1000 INSERT texts of kRowsPerStatement rows
// each.
constexpr int64_t kRows = 1000000;

const char* const kCreate = "CREATE TABLE t (id INT, grp INT, val INT, price DOUBLE, name TEXT)";

const std::vector<std::string>& fact_inserts() {
    // Built on first call and kept, so every load of either engine runs the same texts and
    // generating them is never timed.
    static const auto texts = insert_texts("t", 0, kRows, fact_row_text);
    return texts;
}

using vyk::bench::run_on_sqlite;
using vyk::bench::run_on_vyk;

DatabaseHandle* loaded_vyk() {
    DatabaseHandle* db = vyk_open_in_memory();
    run_on_vyk(db, kCreate);
    // One vyk_execute_sql call per thousand-row statement, after the CREATE.
    for (const std::string& sql : fact_inserts()) run_on_vyk(db, sql);
    return db;
}

sqlite3* loaded_sqlite() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    run_on_sqlite(db, kCreate);
    // One transaction around the whole load; otherwise sqlite3_exec would commit each of the 1000
    // statements on its own.
    run_on_sqlite(db, "BEGIN");
    for (const std::string& sql : fact_inserts()) run_on_sqlite(db, sql);
    run_on_sqlite(db, "COMMIT");
    return db;
}

// The rows of t that the write statements change: half of them (grp is
// i % 16), and a tenth (ids 0 to 99,999).
const char* const kDeleteHalf = "DELETE FROM t WHERE grp < 8";
const char* const kUpdateTenth = "UPDATE t SET val = 0, name = 'updated' WHERE id < 100000";

// Each iteration loads a fresh table with the clock paused, because the statement changes the rows
// and a second run on the same table would find different data; the close is paused too, so only
// the statement is timed.
void time_vyk_write(benchmark::State& state, const char* statement) {
    for (auto _ : state) {
        state.PauseTiming();
        DatabaseHandle* db = loaded_vyk();
        state.ResumeTiming();
        if (!run_on_vyk(db, statement)) state.SkipWithError("statement failed");
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(statement);
}

// The SQLite twin of time_vyk_write; closing an in-memory database discards it, so the next
// iteration starts from a full load.
void time_sqlite_write(benchmark::State& state, const char* statement) {
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = loaded_sqlite();
        state.ResumeTiming();
        if (!run_on_sqlite(db, statement)) state.SkipWithError("statement failed");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(statement);
}

void BM_DeleteHalfVyk(benchmark::State& state) { time_vyk_write(state, kDeleteHalf); }
void BM_DeleteHalfSqlite(benchmark::State& state) { time_sqlite_write(state, kDeleteHalf); }
void BM_UpdateTenthVyk(benchmark::State& state) { time_vyk_write(state, kUpdateTenth); }
void BM_UpdateTenthSqlite(benchmark::State& state) { time_sqlite_write(state, kUpdateTenth); }

constexpr size_t kKvEntries = 1000000;
constexpr size_t kKvDeletes = 100000;

const vyk::bench::KvDataset& kv_dataset() {
    // Built once and shared by both key-value benchmarks: keys key0000000000000 upward, in
    // ascending order.
    static const auto data = vyk::bench::numbered_dataset(kKvEntries);
    return data;
}

// Every tenth key of the dataset, deleted one call each.
void BM_KvDeletesVyk(benchmark::State& state) {
    const auto& data = kv_dataset();
    // Holds pointers into the static dataset, so the dataset outlives it.
    const vyk::bench::BatchArrays arrays(data);
    for (auto _ : state) {
        state.PauseTiming();
        DatabaseHandle* db = vyk_open_in_memory();
        // A million pairs in batches of 10000: 100 vyk_insert_batch calls into table "t".
        vyk::bench::insert_batches(db, arrays, 10000);
        state.ResumeTiming();
        // Keys i * 10 for i below 100000 run from 0 to 999990, every tenth key once, all inside
        // the million loaded.
        for (size_t i = 0; i < kKvDeletes; ++i) {
            if (vyk_delete(db, "t", data.key(i * 10), vyk::bench::kKeyBytes) != 0) state.SkipWithError("delete failed");
        }
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKvDeletes);
}

void BM_KvDeletesLmdb(benchmark::State& state) {
    const auto& data = kv_dataset();
    // Any nonzero LMDB return code is reported with LMDB's own message.
    const auto check = [&](int rc) {
        if (rc != 0) state.SkipWithError(mdb_strerror(rc));
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = (std::filesystem::temp_directory_path() / "vyk-bench-lmdb-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, giving each iteration its own directory.
        if (::mkdtemp(dir.data()) == nullptr) state.SkipWithError("no scratch directory");
        MDB_env* env = nullptr;
        MDB_dbi dbi = 0;
        MDB_txn* txn = nullptr;
        check(mdb_env_create(&env));
        // size_t{4} << 30 is 4 GiB of map, room for a million pairs of 16 + 100 bytes.
        check(mdb_env_set_mapsize(env, size_t{4} << 30));
        // MDB_NOSYNC and MDB_NOMETASYNC skip the disk flush at commit, so the hundred thousand
        // commits time LMDB's own work rather than the device.
        check(mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS, 0644));
        check(mdb_txn_begin(env, nullptr, 0, &txn));
        // A null name opens the environment's main database.
        check(mdb_dbi_open(txn, nullptr, 0, &dbi));
        for (size_t i = 0; i < data.count; ++i) {
            MDB_val key{vyk::bench::kKeyBytes, const_cast<uint8_t*>(data.key(i))};
            MDB_val value{vyk::bench::kValueBytes, const_cast<uint8_t*>(data.value(i))};
            // MDB_APPEND needs keys in ascending order; the zero-padded 13-digit numbers sort the
            // same as bytes, so the in-order load meets it.
            check(mdb_put(txn, dbi, &key, &value, MDB_APPEND));
        }
        check(mdb_txn_commit(txn));
        state.ResumeTiming();
        for (size_t i = 0; i < kKvDeletes; ++i) {
            MDB_val key{vyk::bench::kKeyBytes, const_cast<uint8_t*>(data.key(i * 10))};
            // One write transaction per delete, matching one vyk_delete call per key.
            check(mdb_txn_begin(env, nullptr, 0, &txn));
            check(mdb_del(txn, dbi, &key, nullptr));
            check(mdb_txn_commit(txn));
        }
        state.PauseTiming();
        mdb_env_close(env);
        // Removes the data and lock files with the directory, outside the timing.
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKvDeletes);
}

// One iteration each, since every iteration pays a full million-row load before its timed work;
// real time is reported.
BENCHMARK(BM_DeleteHalfVyk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteHalfSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateTenthVyk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateTenthSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KvDeletesVyk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KvDeletesLmdb)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
