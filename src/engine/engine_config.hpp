// EngineConfig: the fixed settings that the constructors write into a
// Database. There is no way to set another value; every field holds its
// default. The spare fields are read by nothing and carry no behaviour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vyk {

// When a written table is reloaded into the columnar cache.
struct ColumnarRefresh {
    enum class Kind : uint8_t {
        EveryWrite = 0,   // after every write
        PendingRows = 1,  // when the table's entries pending in the write tier reach `threshold`
        NoRefresh = 2,    // never after writes
    };
    Kind kind = Kind::PendingRows;
    uint64_t threshold = 10000;  // PendingRows only
};

struct EngineConfig {
    ColumnarRefresh columnar_refresh;
    uint64_t spare_count_a = 1000;
    std::optional<std::array<std::string, 3>> spare_texts;
    uint64_t spare_count_b = 5;
    int32_t spare_int = 0;
    uint64_t spare_count_c = 1;
    bool spare_flag_a = false;
    double parallel_ratio = 1.0;      // share of the CPUs given to the pool
    uint64_t parallel_min_rows = 1000;  // smallest batch applied in parallel
    bool spare_flag_b = false;
};

}  // namespace vyk
