// vyk's key-value exports against the embedded stores a host would pick
// instead, in one run: LMDB (no sync; one read transaction per get, a cursor
// scan) and RocksDB (its write-ahead log off, and on without sync). All of
// them hold the same keys: N random 16-byte keys (1M unless given as the
// first argument) with random 100-byte values. A second argument "vyk" runs
// vyk's workloads alone, for a profiler ("memory" or "file" only those of
// the in-memory or of the file-based database). vyk's file-based database,
// LMDB and RocksDB keep their files in /dev/shm when it exists, so no
// workload waits on a disk.
//
// Workloads, for vyk's in-memory database and for its file-based one:
// single inserts into an empty store; random gets of every key in a shuffled
// order (after a flush); one full ordered scan; batch inserts of 1000 into an
// empty store. In memory also 2, 4 and 8 threads inserting equal parts of
// the keys into one store, against vyk's single thread, and vyk's resident
// memory per entry after all single inserts and a flush, against the raw
// bytes of the pairs. Every figure is printed with its ratio to the best
// reference of its row, and the goals are marked met or not.
//
// The keys and values are random, and never take the forms vyk reads as
// versioned keys and version tags (support/kv_workload.hpp).
// Each workload runs once, except the full scan, whose best of three counts
// for every store: the first scan of a process pays for mapping fresh memory
// (LMDB's pages, vyk's result buffer), which says little about the scan.
// The ratios are those of one run.
#include <lmdb.h>
#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/kv_workload.hpp"
#include "vyk.h"

namespace {

using vyk::bench::KvDataset;
using vyk::bench::kKeyBytes;
using vyk::bench::kValueBytes;
using vyk::bench::seconds_of;

constexpr size_t kBatchRows = 1000;
constexpr size_t kThreadCounts[] = {2, 4, 8};
constexpr size_t kMaxThreads = 8;
constexpr size_t kReferenceThreads = 4;  // RocksDB's threaded row
constexpr const char* kTable = "t";

size_t resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void die(const char* what, const std::string& detail) {
    std::fprintf(stderr, "kv_references: %s: %s\n", what, detail.c_str());
    std::exit(1);
}

// The best time of three scans; each must see every key.
double scan_seconds(size_t count, const char* store, const std::function<size_t()>& scan) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        size_t scanned = 0;
        const double seconds = seconds_of([&] { scanned = scan(); });
        if (scanned != count) die(store, "scanned " + std::to_string(scanned));
        best = round == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

void check_vyk(int32_t status, const char* what) {
    if (status != 0) die(what, "status " + std::to_string(status));
}

// A directory for one reference store, removed with it.
class ScratchDir {
public:
    explicit ScratchDir(const char* name) {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path_ = base / ("vyk_bench_" + std::to_string(getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// ---- vyk ----

void vyk_insert_range(DatabaseHandle* db, const KvDataset& data, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i)
        check_vyk(vyk_insert(db, kTable, data.key(i), kKeyBytes, data.value(i), kValueBytes), "vyk_insert");
}

void vyk_insert_batches(DatabaseHandle* db, const KvDataset& data) {
    std::vector<const uint8_t*> keys(kBatchRows), values(kBatchRows);
    const std::vector<size_t> key_lens(kBatchRows, kKeyBytes), value_lens(kBatchRows, kValueBytes);
    for (size_t first = 0; first < data.count; first += kBatchRows) {
        const size_t rows = std::min(kBatchRows, data.count - first);
        for (size_t i = 0; i < rows; ++i) {
            keys[i] = data.key(first + i);
            values[i] = data.value(first + i);
        }
        check_vyk(vyk_insert_batch(db, kTable, keys.data(), key_lens.data(), values.data(), value_lens.data(), rows),
                  "vyk_insert_batch");
    }
}

void vyk_get_all(DatabaseHandle* db, const KvDataset& data) {
    uint8_t sink = 0;
    for (size_t i : data.get_order) {
        uint8_t* value = nullptr;
        size_t len = 0;
        check_vyk(vyk_get(db, kTable, data.key(i), kKeyBytes, &value, &len), "vyk_get");
        sink ^= value[len - 1];
        vyk_free_value(value, len);
    }
    if (sink == 0x5A) std::fputs("", stdout);
}

size_t vyk_scan_all(DatabaseHandle* db) {
    ZeroCopyResult* result = nullptr;
    check_vyk(vyk_scan_zero_copy(db, kTable, &result), "vyk_scan_zero_copy");
    const size_t count = vyk_zero_copy_result_count(result);
    vyk_zero_copy_result_free(result);
    return count;
}

// ---- LMDB ----

class Lmdb {
public:
    explicit Lmdb(const std::string& dir) {
        check(mdb_env_create(&env_), "mdb_env_create");
        check(mdb_env_set_mapsize(env_, size_t{16} << 30), "mdb_env_set_mapsize");
        check(mdb_env_open(env_, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS, 0644), "mdb_env_open");
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "mdb_dbi_open");
        check(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~Lmdb() { mdb_env_close(env_); }

    // One write transaction per `per_txn` puts.
    void insert(const KvDataset& data, size_t per_txn) {
        for (size_t first = 0; first < data.count; first += per_txn) {
            MDB_txn* txn = nullptr;
            check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (size_t i = first; i < std::min(first + per_txn, data.count); ++i) {
                MDB_val key{kKeyBytes, const_cast<uint8_t*>(data.key(i))};
                MDB_val value{kValueBytes, const_cast<uint8_t*>(data.value(i))};
                check(mdb_put(txn, dbi_, &key, &value, 0), "mdb_put");
            }
            check(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    // One read transaction per get; the value is copied out, as a host
    // keeping it would.
    void get_all(const KvDataset& data) {
        uint8_t copy[kValueBytes];
        uint8_t sink = 0;
        for (size_t i : data.get_order) {
            MDB_txn* txn = nullptr;
            check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
            MDB_val key{kKeyBytes, const_cast<uint8_t*>(data.key(i))};
            MDB_val value;
            check(mdb_get(txn, dbi_, &key, &value), "mdb_get");
            std::memcpy(copy, value.mv_data, value.mv_size);
            sink ^= copy[value.mv_size - 1];
            mdb_txn_abort(txn);
        }
        if (sink == 0x5A) std::fputs("", stdout);
    }

    size_t scan_all() {
        MDB_txn* txn = nullptr;
        MDB_cursor* cursor = nullptr;
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        check(mdb_cursor_open(txn, dbi_, &cursor), "mdb_cursor_open");
        MDB_val key, value;
        size_t count = 0;
        size_t bytes = 0;
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
            bytes += key.mv_size + value.mv_size;
            ++count;
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return bytes == 0 ? 0 : count;
    }

private:
    static void check(int rc, const char* what) {
        if (rc != 0) die(what, mdb_strerror(rc));
    }

    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
};

// ---- RocksDB ----

class Rocks {
public:
    Rocks(const std::string& dir, bool log) {
        rocksdb::Options options;
        options.create_if_missing = true;
        rocksdb::DB* db = nullptr;
        check(rocksdb::DB::Open(options, dir, &db), "open");
        db_.reset(db);
        write_.disableWAL = !log;
        write_.sync = false;
    }

    void insert_range(const KvDataset& data, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) check(db_->Put(write_, slice(data.key(i), kKeyBytes),
                                                               slice(data.value(i), kValueBytes)),
                                                    "Put");
    }

    void insert_batches(const KvDataset& data) {
        for (size_t first = 0; first < data.count; first += kBatchRows) {
            rocksdb::WriteBatch batch;
            for (size_t i = first; i < std::min(first + kBatchRows, data.count); ++i)
                check(batch.Put(slice(data.key(i), kKeyBytes), slice(data.value(i), kValueBytes)), "WriteBatch::Put");
            check(db_->Write(write_, &batch), "Write");
        }
    }

    void get_all(const KvDataset& data) {
        rocksdb::PinnableSlice value;
        uint8_t copy[kValueBytes];
        uint8_t sink = 0;
        for (size_t i : data.get_order) {
            check(db_->Get(rocksdb::ReadOptions(), db_->DefaultColumnFamily(), slice(data.key(i), kKeyBytes), &value),
                  "Get");
            std::memcpy(copy, value.data(), value.size());
            sink ^= copy[value.size() - 1];
            value.Reset();
        }
        if (sink == 0x5A) std::fputs("", stdout);
    }

    size_t scan_all() {
        std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
        size_t count = 0;
        size_t bytes = 0;
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            bytes += it->key().size() + it->value().size();
            ++count;
        }
        check(it->status(), "Iterator");
        return bytes == 0 ? 0 : count;
    }

private:
    static rocksdb::Slice slice(const uint8_t* data, size_t len) {
        return {reinterpret_cast<const char*>(data), len};
    }
    static void check(const rocksdb::Status& status, const char* what) {
        if (!status.ok()) die(what, status.ToString());
    }

    std::unique_ptr<rocksdb::DB> db_;
    rocksdb::WriteOptions write_;
};

// Runs `insert(first, last)` for `threads` equal parts of [0, count) on as
// many threads; answers the wall-clock seconds.
double threaded_insert_seconds(size_t count, size_t threads,
                               const std::function<void(size_t, size_t)>& insert) {
    return seconds_of([&] {
        std::vector<std::thread> running;
        for (size_t t = 0; t < threads; ++t)
            running.emplace_back(insert, count * t / threads, count * (t + 1) / threads);
        for (std::thread& thread : running) thread.join();
    });
}

// ---- vyk's workloads, on fresh databases from `open` ----

struct VykFigures {
    double insert_s = 0, get_s = 0, scan_s = 0, batch_s = 0;
    double bytes_per_entry = 0;         // in memory only
    std::vector<double> threads_s;      // in memory only, one per kThreadCounts
};

using Opener = std::function<DatabaseHandle*()>;

VykFigures run_vyk(size_t count, const KvDataset& data, const Opener& open, bool in_memory) {
    VykFigures figures;
    // Measured first, so that no other workload has used the heap.
    const size_t resident_before = resident_bytes();
    DatabaseHandle* db = open();
    if (db == nullptr) die("vyk_open", "no handle");
    figures.insert_s = seconds_of([&] { vyk_insert_range(db, data, 0, count); });
    check_vyk(vyk_flush(db), "vyk_flush");
    figures.bytes_per_entry = static_cast<double>(resident_bytes() - resident_before) / static_cast<double>(count);
    figures.get_s = seconds_of([&] { vyk_get_all(db, data); });
    figures.scan_s = scan_seconds(count, "vyk_scan_zero_copy", [&] { return vyk_scan_all(db); });
    vyk_close(db);

    DatabaseHandle* batched = open();
    figures.batch_s = seconds_of([&] { vyk_insert_batches(batched, data); });
    vyk_close(batched);
    if (!in_memory) return figures;

    for (size_t threads : kThreadCounts) {
        DatabaseHandle* shared = open();
        figures.threads_s.push_back(threaded_insert_seconds(
            count, threads, [&](size_t first, size_t last) { vyk_insert_range(shared, data, first, last); }));
        vyk_close(shared);
    }
    return figures;
}

// Fresh file-based databases, each in a scratch directory of its own.
class FileDatabases {
public:
    DatabaseHandle* operator()() {
        dirs_.push_back(std::make_unique<ScratchDir>(("vyk_file_" + std::to_string(dirs_.size())).c_str()));
        return vyk_open((dirs_.back()->str() + "/db").c_str());
    }

private:
    std::vector<std::unique_ptr<ScratchDir>> dirs_;
};

void print_vyk(const char* kind, size_t count, const VykFigures& f) {
    const double n = static_cast<double>(count);
    std::printf("vyk %s: single insert %.0f ops/s, get %.0f ops/s, scan %.0f entries/s, batch %.0f ops/s", kind,
                n / f.insert_s, n / f.get_s, n / f.scan_s, n / f.batch_s);
    for (size_t i = 0; i < f.threads_s.size(); ++i)
        std::printf(", %zu threads %.0f ops/s", kThreadCounts[i], n / f.threads_s[i]);
    if (!f.threads_s.empty()) std::printf(", %.0f bytes per entry", f.bytes_per_entry);
    std::printf("\n");
}

// ---- the table ----

struct Figure {
    std::string engine;
    double value;  // operations or entries per second; bytes per entry for memory
};

struct Goal {
    std::string reference;  // the engine of the row the goal compares with
    double ratio;           // at least (or, for memory, at most) this
};

struct Row {
    std::string workload;
    std::string unit;
    std::vector<Figure> figures;  // vyk first
    std::optional<Goal> goal;
    bool lower_is_better = false;
};

std::vector<Row> rows;
std::vector<std::string> goal_lines;

void print_row(const Row& row) {
    const Figure& ours = row.figures.front();
    const Figure* best = nullptr;
    for (size_t i = 1; i < row.figures.size(); ++i) {
        const Figure& figure = row.figures[i];
        const bool better = best == nullptr ||
                            (row.lower_is_better ? figure.value < best->value : figure.value > best->value);
        if (better) best = &figure;
    }
    const auto ratio_to = [&](const Figure& reference) { return ours.value / reference.value; };
    for (const Figure& figure : row.figures) {
        std::printf("  %-22s %-30s %12.0f %-10s", row.workload.c_str(), figure.engine.c_str(), figure.value,
                    row.unit.c_str());
        if (&figure == &ours && best != nullptr) std::printf("  %.2fx %s", ratio_to(*best), best->engine.c_str());
        std::printf("\n");
    }
    if (!row.goal) return;
    for (const Figure& figure : row.figures) {
        if (figure.engine != row.goal->reference) continue;
        const double ratio = ratio_to(figure);
        const bool met = row.lower_is_better ? ratio <= row.goal->ratio : ratio >= row.goal->ratio;
        char line[256];
        std::snprintf(line, sizeof line, "%-22s %s %.2fx %-30s measured %.2fx  %s", row.workload.c_str(),
                      row.lower_is_better ? "<=" : ">=", row.goal->ratio, figure.engine.c_str(), ratio,
                      met ? "met" : "NOT met");
        goal_lines.emplace_back(line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::string only = argc > 2 ? argv[2] : "";
    if (count < kMaxThreads) die("usage", "kv_references [number of keys, at least 8] [vyk | memory | file]");
    const KvDataset data = vyk::bench::random_dataset(count, 20261214);
    const double n = static_cast<double>(count);
    std::printf("%zu keys of %zu bytes, values of %zu bytes\n\n", count, kKeyBytes, kValueBytes);

    // The in-memory database first, so that its resident memory is measured
    // before any other store has used the heap.
    VykFigures memory, file;
    if (only != "file") memory = run_vyk(count, data, vyk_open_in_memory, true);
    if (only != "memory") {
        FileDatabases databases;
        file = run_vyk(count, data, std::ref(databases), false);
    }
    if (!only.empty()) {
        if (only != "file") print_vyk("in memory", count, memory);
        if (only != "memory") print_vyk("file-based", count, file);
        return 0;
    }

    double lmdb_insert_s, lmdb_get_s, lmdb_scan_s, lmdb_batch_s;
    {
        ScratchDir dir("lmdb");
        Lmdb lmdb(dir.str());
        lmdb_insert_s = seconds_of([&] { lmdb.insert(data, 1); });
        lmdb_get_s = seconds_of([&] { lmdb.get_all(data); });
        lmdb_scan_s = scan_seconds(count, "LMDB scan", [&] { return lmdb.scan_all(); });
    }
    {
        ScratchDir dir("lmdb_batch");
        Lmdb lmdb(dir.str());
        lmdb_batch_s = seconds_of([&] { lmdb.insert(data, kBatchRows); });
    }

    double rocks_insert_s, rocks_get_s, rocks_scan_s, rocks_batch_s, rocks_threads_s;
    double logged_insert_s, logged_batch_s;
    {
        ScratchDir dir("rocks");
        Rocks rocks(dir.str(), false);
        rocks_insert_s = seconds_of([&] { rocks.insert_range(data, 0, count); });
        rocks_get_s = seconds_of([&] { rocks.get_all(data); });
        rocks_scan_s = scan_seconds(count, "RocksDB scan", [&] { return rocks.scan_all(); });
    }
    {
        ScratchDir dir("rocks_batch");
        Rocks rocks(dir.str(), false);
        rocks_batch_s = seconds_of([&] { rocks.insert_batches(data); });
    }
    {
        ScratchDir dir("rocks_threads");
        Rocks rocks(dir.str(), false);
        rocks_threads_s = threaded_insert_seconds(
            count, kReferenceThreads, [&](size_t first, size_t last) { rocks.insert_range(data, first, last); });
    }
    {
        ScratchDir dir("rocks_logged");
        Rocks rocks(dir.str(), true);
        logged_insert_s = seconds_of([&] { rocks.insert_range(data, 0, count); });
    }
    {
        ScratchDir dir("rocks_logged_batch");
        Rocks rocks(dir.str(), true);
        logged_batch_s = seconds_of([&] { rocks.insert_batches(data); });
    }

    const std::string lmdb = "LMDB";
    const std::string rocks = "RocksDB (log off)";
    const std::string logged = "RocksDB (log on, no sync)";
    const std::string vyk_one = "vyk";
    const std::string vyk_file = "vyk (file-based)";
    rows.push_back({"single insert", "ops/s",
                    {{vyk_one, n / memory.insert_s}, {lmdb, n / lmdb_insert_s}, {rocks, n / rocks_insert_s},
                     {logged, n / logged_insert_s}},
                    Goal{rocks, 2.0}});
    rows.push_back({"random get", "ops/s",
                    {{vyk_one, n / memory.get_s}, {lmdb, n / lmdb_get_s}, {rocks, n / rocks_get_s}},
                    Goal{lmdb, 1.0}});
    rows.push_back({"full scan", "entries/s",
                    {{vyk_one + " (zero copy)", n / memory.scan_s}, {lmdb, n / lmdb_scan_s}, {rocks, n / rocks_scan_s}},
                    Goal{lmdb, 0.5}});
    rows.push_back({"batch insert of 1000", "ops/s",
                    {{vyk_one, n / memory.batch_s}, {lmdb, n / lmdb_batch_s}, {rocks, n / rocks_batch_s},
                     {logged, n / logged_batch_s}},
                    Goal{rocks, 3.0}});
    for (size_t i = 0; i < std::size(kThreadCounts); ++i) {
        const size_t threads = kThreadCounts[i];
        const std::string label = std::to_string(threads) + " threads";
        Row row{label + " inserting", "ops/s",
                {{vyk_one + " (" + label + ")", n / memory.threads_s[i]}, {vyk_one + " (1 thread)", n / memory.insert_s}},
                std::nullopt};
        if (threads == kReferenceThreads)
            row.figures.push_back({rocks + " (" + label + ")", n / rocks_threads_s});
        if (threads == 4) row.goal = Goal{vyk_one + " (1 thread)", 2.5};
        if (threads == 8) row.goal = Goal{vyk_one + " (1 thread)", 4.0};
        rows.push_back(row);
    }
    Row resident{"memory per entry", "bytes",
                 {{vyk_one + " (resident)", memory.bytes_per_entry}, {"raw key and value", double(kKeyBytes + kValueBytes)}},
                 Goal{"raw key and value", 1.6}};
    resident.lower_is_better = true;
    rows.push_back(resident);
    rows.push_back({"file: single insert", "ops/s",
                    {{vyk_file, n / file.insert_s}, {lmdb, n / lmdb_insert_s}, {logged, n / logged_insert_s}},
                    Goal{logged, 1.0}});
    rows.push_back({"file: random get", "ops/s",
                    {{vyk_file, n / file.get_s}, {lmdb, n / lmdb_get_s}, {rocks, n / rocks_get_s}},
                    Goal{lmdb, 1.0}});
    rows.push_back({"file: full scan", "entries/s",
                    {{vyk_file + " (zero copy)", n / file.scan_s}, {lmdb, n / lmdb_scan_s}, {rocks, n / rocks_scan_s}},
                    Goal{lmdb, 0.5}});
    rows.push_back({"file: batch of 1000", "ops/s",
                    {{vyk_file, n / file.batch_s}, {lmdb, n / lmdb_batch_s}, {logged, n / logged_batch_s}},
                    Goal{logged, 1.0}});

    std::printf("  %-22s %-30s %12s %-10s  %s\n", "workload", "engine", "figure", "unit", "vyk / best reference");
    for (const Row& row : rows) print_row(row);
    std::printf("\ngoals\n");
    for (const std::string& line : goal_lines) std::printf("  %s\n", line.c_str());
    return 0;
}
