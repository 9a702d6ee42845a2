// An in-memory database driven through execute_sql, with the answers turned
// into rows of display texts for comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/kernels/display.hpp"
#include "engine/constructors.hpp"
#include "engine/database.hpp"
#include "engine/sql/execute_sql.hpp"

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

struct SqlDb {
    std::shared_ptr<Database> db;

    SqlDb() {
        auto opened = open_in_memory();
        EXPECT_TRUE(opened) << opened.error().display();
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
