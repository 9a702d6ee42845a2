// ColumnarCache: per-table record batches held under a memory limit, with
// eviction of the least recently stamped table. Only the limit exists so far;
// the cached tables, the clock and the loads come with the durable storage.
#pragma once

#include <cstdint>

namespace vyk {

struct ColumnarCache {
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{1} << 30;  // 1 GiB

    uint64_t memory_limit = kDefaultMemoryLimit;
};

}  // namespace vyk
