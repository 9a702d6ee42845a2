// Stored SQL rows (storage/stored_rows.hpp) as the memory store's tests
// write them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "columnar/array_helpers.hpp"
#include "storage/stored_rows.hpp"

namespace vyk::testing {

inline columnar::SchemaRef row_schema(std::vector<std::pair<std::string, columnar::DataType>> columns,
                                      columnar::Metadata metadata = {}) {
    std::vector<columnar::FieldRef> fields;
    for (auto& [name, type] : columns) fields.push_back(std::make_shared<columnar::Field>(name, type));
    return std::make_shared<columnar::Schema>(std::move(fields), std::move(metadata));
}

// A stored row of `schema` holding `columns` (one value each).
inline std::string stored_row(const columnar::SchemaRef& schema, std::vector<columnar::ArrayRef> columns) {
    sql::StoredRowWriter writer(schema);
    auto row = writer.encode(std::move(columns));
    EXPECT_TRUE(row) << row.error().display();
    return row ? *row : std::string();
}

}  // namespace vyk::testing
