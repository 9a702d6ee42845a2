// LimitOperator: LIMIT and OFFSET over the input's rows.
//
// It skips `offset` rows, then passes on at most `limit` rows, slicing the
// batches at the edges (slices share the input's arrays). Once `limit` rows
// are out it returns the end without pulling the input again. `reset` zeroes
// both counters and resets the input, so the same rows come again.
#pragma once

#include <cstdint>

#include "query/executor/operator.hpp"

namespace vyk::sql {

class LimitOperator final : public Operator {
public:
    // Tells a sort directly below that only the first offset + limit rows
    // of its order are needed.
    LimitOperator(OperatorPtr input, uint64_t limit, uint64_t offset);

    const columnar::SchemaRef& schema() const override { return input_->schema(); }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override;

private:
    OperatorPtr input_;
    uint64_t limit_;
    uint64_t offset_;
    uint64_t emitted_ = 0;
    uint64_t skipped_ = 0;
};

}  // namespace vyk::sql
