// The Parquet writer and reader over the read-optimized files' shape: 1M
// key-value rows of 16-byte keys and 100-byte values, Snappy-compressed,
// in memory (no file system: the writer's output is only counted, the
// reader reads bytes already in memory). Reported: bytes/s of the file and
// rows/s. Values are random bytes, so compression gains nothing on them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "columnar/kv_batch.hpp"
#include "parquet/reader.hpp"
#include "parquet/writer.hpp"

namespace {

using namespace vyk;

constexpr size_t kRows = 1'000'000;

const columnar::RecordBatchRef& kv_batch() {
    static const columnar::RecordBatchRef batch = [] {
        std::mt19937_64 random(42);
        columnar::KvPairs pairs;
        pairs.reserve(kRows);
        for (size_t i = 0; i < kRows; ++i) {
            char key[17];
            std::snprintf(key, sizeof key, "%016zu", i);
            std::string value(100, '\0');
            for (char& byte : value) byte = char(random());
            pairs.emplace_back(std::string(key, 16), std::move(value));
        }
        return *columnar::kv_batch_from_pairs(std::move(pairs));
    }();
    return batch;
}

const std::string& kv_file() {
    static const std::string file = *parquet::write_file_bytes(kv_batch()->schema(), {kv_batch()});
    return file;
}

class CountingSink final : public columnar::ipc::ByteSink {
public:
    Status write(std::string_view bytes) override {
        size += bytes.size();
        return {};
    }
    size_t size = 0;
};

Status write_file(CountingSink& sink, const columnar::RecordBatchRef& batch) {
    VYK_ASSIGN(parquet::FileWriter writer, parquet::FileWriter::open(sink, batch->schema()));
    VYK_TRY(writer.write(*batch));
    return writer.close();
}

void BM_ParquetWrite(benchmark::State& state) {
    const auto& batch = kv_batch();
    size_t bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        if (Status written = write_file(sink, batch); !written)
            state.SkipWithError(written.error().display().c_str());
        bytes = sink.size;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_ParquetWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParquetRead(benchmark::State& state) {
    const std::string& file = kv_file();
    for (auto _ : state) {
        auto batches = parquet::read_file_bytes(file);
        if (!batches) state.SkipWithError(batches.error().display().c_str());
        benchmark::DoNotOptimize(batches);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_ParquetRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
