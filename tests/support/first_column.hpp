// The first column of what an SQL statement answers, each value as text.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "columnar/kernels/display.hpp"
#include "engine/database.hpp"
#include "engine/sql/execute_sql.hpp"

namespace vyk::testing {

// None when the statement fails.
inline std::optional<std::set<std::string>> first_column_values(Database& db, const std::string& statement) {
    auto batches = sql::execute_sql(db, statement);
    if (!batches) return std::nullopt;
    std::set<std::string> values;
    for (const auto& batch : *batches) {
        for (size_t r = 0; r < batch->num_rows(); ++r) values.insert(columnar::format_value(*batch->column(0), r));
    }
    return values;
}

}  // namespace vyk::testing
