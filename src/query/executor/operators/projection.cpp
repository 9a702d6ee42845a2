/*
 * Evaluates each expression over the whole input batch and puts the columns, in expression order,
 * into one batch under output_schema_. End of input is passed on as it is.
 */
#include "query/executor/operators/projection.hpp"

#include "query/executor/expr.hpp"

namespace vyk::sql {

using namespace columnar;

ProjectionOperator::ProjectionOperator(std::vector<PhysicalExpr> exprs, OperatorPtr input, SchemaRef output_schema)
    : exprs_(std::move(exprs)), input_(std::move(input)), output_schema_(std::move(output_schema)) {}

Result<RecordBatchRef> ProjectionOperator::next() {
    VYK_ASSIGN(auto batch, input_->next());
    if (!batch || exprs_.empty()) return batch;
    std::vector<ArrayRef> columns;
    columns.reserve(exprs_.size());
    for (const auto& expr : exprs_) {
        // The first expression that fails ends the call with its error, and no partial batch is
        // returned.
        VYK_ASSIGN(auto column, evaluate_expr(expr, *batch));
        columns.push_back(std::move(column));
    }
    return RecordBatch::make(output_schema_, std::move(columns));
}

}  // namespace vyk::sql
