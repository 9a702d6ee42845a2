// SortOperator: ORDER BY. The first `next` drains the input, puts all its
// rows into one batch, orders them by the keys (most significant first) and
// hands that batch out; every later call returns the end until `reset`.
//
// Keys are column positions with a direction and a null placement. The
// order of rows equal in every key is not specified. When a LIMIT sits
// directly above, it sets a fetch count: then only the first `fetch` rows of
// the order are computed and handed out (each input batch is cut to its own
// first `fetch` rows before the batches are combined), which the limit would
// keep anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "query/executor/operator.hpp"
#include "query/planner/physical_plan.hpp"

namespace vyk::sql {

class SortOperator final : public Operator {
public:
    SortOperator(std::vector<PhysicalSortKey> keys, OperatorPtr input);

    const columnar::SchemaRef& schema() const override { return input_->schema(); }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override;

    void set_fetch(uint64_t rows) { fetch_ = rows; }

private:
    Result<columnar::RecordBatchRef> sorted(const columnar::RecordBatch& batch) const;
    Result<columnar::RecordBatchRef> sort_all(std::vector<columnar::RecordBatchRef> batches) const;

    std::vector<PhysicalSortKey> keys_;
    OperatorPtr input_;
    std::optional<uint64_t> fetch_;
    columnar::RecordBatchRef result_;
    bool done_ = false;
};

}  // namespace vyk::sql
