// An in-memory database driven through execute_sql, with the answers turned
// into rows of display texts for comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/kernels/display.hpp"
#include "engine/close.hpp"
#include "engine/constructors.hpp"
#include "engine/database.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/sql/statement_runner.hpp"

namespace vyk::testing {

using Rows = std::vector<std::vector<std::string>>;

inline Rows rows_of(const sql::Batches& batches) {
    Rows rows;
    for (const auto& batch : batches) {
        for (size_t r = 0; r < batch->num_rows(); ++r) {
            std::vector<std::string> row;
            for (const auto& column : batch->columns()) {
                row.push_back(column->is_null(r) ? "NULL" : columnar::format_value(*column, r));
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The rows in order, for answers whose order the statement leaves open.
inline Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct SqlDb {
    std::shared_ptr<Database> db;
    std::string dir;  // of a file-based database

    SqlDb() {
        auto opened = open_in_memory();
        EXPECT_TRUE(opened) << opened.error().display();
        db = *std::move(opened);
    }

    // The file-based database in `dir`, with the library's statement runner.
    explicit SqlDb(std::string dir) : dir(std::move(dir)) { open_files(); }

    // Closes the file-based database (close_database flushes nothing) and
    // opens it again.
    void reopen() {
        close_database(std::move(db));
        open_files();
    }

    void open_files() {
        auto opened = open_database(dir, run_sql_statement);
        ASSERT_TRUE(opened) << opened.error().display();
        db = *std::move(opened);
    }

    sql::Batches run(std::string_view text) const {
        auto result = sql::execute_sql(*db, text);
        EXPECT_TRUE(result) << text << ": " << result.error().display();
        return result.value_or(sql::Batches{});
    }

    Rows query(std::string_view text) const { return rows_of(run(text)); }

    // The single count a statement answers.
    int64_t count(std::string_view text) const {
        const Rows rows = query(text);
        EXPECT_EQ(rows.size(), 1u) << text;
        return rows.size() == 1 ? std::stoll(rows[0][0]) : -1;
    }

    EngineError error(std::string_view text) const {
        auto result = sql::execute_sql(*db, text);
        EXPECT_FALSE(result) << text << " succeeded";
        return result ? EngineError(err::Storage{"no error"}) : result.error();
    }
};

}  // namespace vyk::testing
