// The INSERT texts that load the SQL benchmarks' tables (see
// sql_queries.hpp): statements of kRowsPerStatement rows each, written as
// "INSERT INTO t VALUES (...), (...), ...". sql.cpp runs them through
// vyk_execute_sql and SQLite; sql_front.cpp parses and plans them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vyk::bench {

inline constexpr int64_t kRowsPerStatement = 1000;

// Row i of t: (id, grp, val, price, name). The price is exact in binary and
// written with a fraction, so every engine reads a double.
inline std::string fact_row_text(int64_t i) {
    return "(" + std::to_string(i) + ", " + std::to_string(i % 16) + ", " + std::to_string((i * 7919) % 1000000) +
           ", " + std::to_string(i % 10007) + "." + std::to_string((i % 4) * 25) + ", 'n" + std::to_string(i % 1000) +
           "')";
}

// Row i of d: (id, weight, label).
inline std::string dimension_row_text(int64_t i) {
    return "(" + std::to_string(i) + ", " + std::to_string(i % 1000) + ", 'label" + std::to_string(i) + "')";
}

// The statements that insert rows [first, first + rows) of `table`.
template <class RowText>
std::vector<std::string> insert_texts(const char* table, int64_t first, int64_t rows, RowText&& row_text) {
    std::vector<std::string> texts;
    const int64_t end = first + rows;
    for (int64_t start = first; start < end; start += kRowsPerStatement) {
        std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
        for (int64_t i = start; i < std::min(end, start + kRowsPerStatement); ++i) {
            if (i != start) sql += ", ";
            sql += row_text(i);
        }
        texts.push_back(std::move(sql));
    }
    return texts;
}

}  // namespace vyk::bench
