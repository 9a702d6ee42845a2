// Helpers of the executor tests: batches from column lists, an operator
// that hands out given batches (and can fail), and a batch's rows as text.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "columnar/array_helpers.hpp"
#include "query/executor/operator.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql::testing {

using namespace columnar;
using namespace columnar::testing;

inline constexpr std::nullopt_t kNull = std::nullopt;

// A batch of nullable fields named c0, c1, ... over the given columns.
inline RecordBatchRef batch_of(std::vector<ArrayRef> columns) {
    std::vector<FieldRef> fields;
    for (size_t i = 0; i < columns.size(); ++i) fields.push_back(make_field("c" + std::to_string(i), columns[i]->type()));
    return *RecordBatch::make(make_schema(std::move(fields)), std::move(columns));
}

// Hands out its batches in order; a null entry stands for an error. `reset`
// starts again from the first batch.
class BatchSource final : public Operator {
public:
    explicit BatchSource(std::vector<RecordBatchRef> batches, SchemaRef schema = nullptr)
        : batches_(std::move(batches)),
          schema_(schema ? schema : batches_.empty() || !batches_[0] ? make_schema({}) : batches_[0]->schema()) {}

    const SchemaRef& schema() const override { return schema_; }
    Result<RecordBatchRef> next() override {
        ++pulls;
        if (position_ >= batches_.size()) return nullptr;
        auto batch = batches_[position_++];
        if (!batch) return fail(err::Storage{"source failed"});
        return batch;
    }
    Status reset() override {
        position_ = 0;
        return {};
    }

    size_t pulls = 0;

private:
    std::vector<RecordBatchRef> batches_;
    size_t position_ = 0;
    SchemaRef schema_;
};

inline std::unique_ptr<BatchSource> source(std::vector<RecordBatchRef> batches, SchemaRef schema = nullptr) {
    return std::make_unique<BatchSource>(std::move(batches), std::move(schema));
}

// Each row as "v0|v1|...", nulls as "null".
inline std::vector<std::string> rows(const RecordBatch& batch) {
    std::vector<std::string> out(batch.num_rows());
    for (size_t c = 0; c < batch.num_columns(); ++c) {
        auto values = texts(*batch.column(c));
        for (size_t r = 0; r < out.size(); ++r) out[r] += (c ? "|" : "") + values[r];
    }
    return out;
}

// Every row of every batch the operator hands out until the end.
inline std::vector<std::string> drain(Operator& op) {
    std::vector<std::string> out;
    while (true) {
        auto batch = op.next();
        EXPECT_TRUE(batch) << batch.error().display();
        if (!batch || !*batch) return out;
        auto batch_rows = rows(**batch);
        out.insert(out.end(), batch_rows.begin(), batch_rows.end());
    }
}

inline PhysicalExpr col(uint64_t i) { return PhysicalExpr::column(i); }
inline PhysicalExpr lit(LiteralValue v) { return PhysicalExpr::literal(std::move(v)); }
inline PhysicalExpr bin(PhysicalExpr l, BinaryOperator op, PhysicalExpr r) {
    return PhysicalExpr::binary(std::move(l), op, std::move(r));
}

}  // namespace vyk::sql::testing
