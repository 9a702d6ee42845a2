// Shared by the fuzz targets of the readers of record batches: damaging a
// valid seed with edits taken from the input, and pushing what a reader
// answered through a few kernels, which would touch any buffer the reader
// failed to bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "columnar/kernels/cast.hpp"
#include "columnar/kernels/selection.hpp"
#include "columnar/kernels/sort.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::fuzzing {

// Kernels are linear or n log n; skip the huge all-null columns that a few
// bytes can declare.
inline constexpr size_t kMaxKernelRows = 1 << 16;

// `bytes` with the edits applied: 3 bytes each, a 16-bit position and a
// byte to XOR there, XOR 0 meaning "cut the bytes at that position".
inline std::string damaged(const std::string& bytes, const uint8_t* edits, size_t size) {
    std::string out = bytes;
    for (size_t i = 0; i + 3 <= size && !out.empty(); i += 3) {
        size_t pos = (size_t(edits[i]) | size_t(edits[i + 1]) << 8) % out.size();
        if (edits[i + 2] == 0)
            out.resize(pos);
        else
            out[pos] = char(uint8_t(out[pos]) ^ edits[i + 2]);
    }
    return out;
}

inline void exercise(const columnar::RecordBatchRef& batch) {
    using namespace columnar;
    for (const auto& column : batch->columns()) {
        if (column->length() > kMaxKernelRows) continue;
        if (auto order = sort_to_indices({column})) (void)take(*column, **order);
        (void)cast(column, TypeId::Utf8);
    }
}

}  // namespace vyk::fuzzing
