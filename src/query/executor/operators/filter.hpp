// FilterOperator: keeps the rows of its input for which the predicate is
// true (false and NULL drop the row). It never hands out an empty batch: a
// batch left empty, or empty already (whose predicate is then not
// evaluated), is passed over within the same call.
//
// Also here: the two steps of filtering one batch, shared with the table
// scan, which filters cached batches while it gathers them.
#pragma once

#include "query/executor/operator.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

// The predicate's value over the batch; an array that is not Boolean is a
// TypeMismatch (expected "BooleanArray").
Result<columnar::ArrayRef> evaluate_predicate(const PhysicalExpr& predicate, const columnar::RecordBatch& batch);
// The rows where `keep` is true, gathered through a selection vector; the
// batch itself when every row is kept.
Result<columnar::RecordBatchRef> filter_rows(const columnar::RecordBatchRef& batch, const columnar::Array& keep);

class FilterOperator final : public Operator {
public:
    FilterOperator(PhysicalExpr predicate, OperatorPtr input);

    const columnar::SchemaRef& schema() const override { return input_->schema(); }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override { return input_->reset(); }

private:
    PhysicalExpr predicate_;
    OperatorPtr input_;
};

}  // namespace vyk::sql
