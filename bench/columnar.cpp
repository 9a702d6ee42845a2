// Whole-array kernels over one million rows: filter, take, sort to indices
// and concatenation, on an Int64 and a Utf8 column (10% nulls each).
#include <benchmark/benchmark.h>

#include <random>

#include "columnar/builder.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "columnar/kernels/sort.hpp"

namespace {

using namespace vyk::columnar;

// One million rows per column; BM_Concat's ten slices of kRows / 10 cover it exactly, 100000 rows
// each.
constexpr size_t kRows = 1'000'000;

// ints and texts are the measured value columns, half_mask is the Boolean selection for filter,
// and shuffled is a UInt32 permutation of 0 to kRows - 1 used as indices for take.
struct Data {
    ArrayRef ints, texts, half_mask, shuffled;
};

const Data& data() {
    // Built once on first use, inside column() and before any timed loop, from a fixed seed, so
    // every benchmark and run sees the same arrays.
    static const Data d = [] {
        std::mt19937_64 rng(42);
        PrimitiveBuilder<int64_t> ints(TypeId::Int64, kRows);
        BinaryBuilder texts(TypeId::Utf8, kRows, kRows * 12);
        BooleanBuilder mask(kRows);
        std::vector<uint32_t> order(kRows);
        for (size_t i = 0; i < kRows; ++i) {
            uint64_t r = rng();
            // One draw r feeds every column of a row. r % 10 == 0 nulls the int and r % 10 == 1
            // nulls the text, so each column is about 10% null and the nulls fall on different
            // rows.
            r % 10 == 0 ? ints.append_null() : ints.append(int64_t(r >> 8));
            // The texts run from "key-0" to "key-1000002". The data buffer is reserved at 12 bytes
            // a row, enough for the longest, 11 bytes.
            r % 10 == 1 ? texts.append_null() : texts.append("key-" + std::to_string(r % 1000003));
            // Bit 8 of r decides the mask, so about half the rows are selected.
            mask.append(r & 0x100);
            order[i] = uint32_t(i);
        }
        // The shuffle draws from the same generator after the loop, so the permutation is
        // reproducible too.
        std::shuffle(order.begin(), order.end(), rng);
        PrimitiveBuilder<uint32_t> indices(TypeId::UInt32, kRows);
        for (uint32_t i : order) indices.append(i);
        return Data{ints.finish(), *texts.finish(), mask.finish(), indices.finish()};
    }();
    return d;
}

// 0 selects the Int64 column; any other argument selects the Utf8 one.
const ArrayRef& column(int64_t which) { return which == 0 ? data().ints : data().texts; }

void BM_Filter(benchmark::State& state) {
    const auto& values = column(state.range(0));
    // Items are counted as input rows, not as rows kept by the mask.
    for (auto _ : state) benchmark::DoNotOptimize(filter(*values, *data().half_mask));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Take(benchmark::State& state) {
    const auto& values = column(state.range(0));
    // Gathers every row once in random order, so reads jump across the whole column.
    for (auto _ : state) benchmark::DoNotOptimize(take(*values, *data().shuffled));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sort(benchmark::State& state) {
    const auto& values = column(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sort_to_indices({values}));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SortTwoKeys(benchmark::State& state) {
    // Two-key sort: texts first, with ints as the second key with the flags shown. It takes no
    // argument.
    for (auto _ : state)
        benchmark::DoNotOptimize(lexsort_to_indices({{data().texts}, {data().ints, true, false}}));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Concat(benchmark::State& state) {
    const auto& values = column(state.range(0));
    std::vector<ArrayRef> parts;
    // Slices start at 0, 100000, ..., 900000. They are cut before the loop, so only concat is
    // timed.
    for (size_t at = 0; at < kRows; at += kRows / 10) parts.push_back(values->slice(at, kRows / 10));
    for (auto _ : state) benchmark::DoNotOptimize(concat(parts));
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Argument 0: the Int64 column; 1: the Utf8 column.
BENCHMARK(BM_Filter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Take)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTwoKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Concat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
