// ProjectionOperator: one output column per expression, evaluated over each
// input batch (one output batch per input batch, empty ones included). With
// no expressions it passes the input's batches through unchanged.
#pragma once

#include <vector>

#include "query/executor/operator.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

class ProjectionOperator final : public Operator {
public:
    // `output_schema` has one field per expression; a batch whose evaluated
    // columns do not fit it fails with the record batch's error.
    ProjectionOperator(std::vector<PhysicalExpr> exprs, OperatorPtr input, columnar::SchemaRef output_schema);

    const columnar::SchemaRef& schema() const override { return output_schema_; }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override { return input_->reset(); }

private:
    std::vector<PhysicalExpr> exprs_;
    OperatorPtr input_;
    columnar::SchemaRef output_schema_;
};

}  // namespace vyk::sql
