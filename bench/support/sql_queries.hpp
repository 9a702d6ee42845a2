// The queries the SQL benchmarks share, with the sizes of the tables they
// read: executor.cpp runs them through the planner and executor on cached
// batches, sql.cpp through vyk_execute_sql after loading the rows, so that
// the figures of the two compare. Each benchmark fills the tables itself:
// t (id, grp, val, price, name) of kRows rows and d (id, weight, label) of
// kDimensionRows rows.
#pragma once

#include <cstdint>

namespace vyk::bench {

inline constexpr int64_t kRows = 1'000'000;
inline constexpr int64_t kDimensionRows = 100'000;

inline constexpr const char* kQueries[] = {
    "SELECT COUNT(*) FROM t WHERE val < 500000",
    "SELECT SUM(price), MIN(price), MAX(price) FROM t WHERE val < 100000",
    "SELECT * FROM t ORDER BY val LIMIT 10",
    "SELECT t.id, t.price, d.label FROM t JOIN d ON t.val = d.id WHERE d.weight < 100",
    "SELECT grp, COUNT(*), SUM(val) FROM t GROUP BY grp",
};

}  // namespace vyk::bench
