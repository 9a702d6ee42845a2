/*
 * Filtering evaluates the predicate, checks it is Boolean, turns it into a selection vector and
 * gathers the kept rows; FilterOperator pulls input batches until one keeps a row or the input
 * ends.
 */
#include "query/executor/operators/filter.hpp"

#include "columnar/kernels/selection.hpp"
#include "query/executor/expr.hpp"

namespace vyk::sql {

using namespace columnar;

Result<ArrayRef> evaluate_predicate(const PhysicalExpr& predicate, const RecordBatch& batch) {
    VYK_ASSIGN(auto keep, evaluate_expr(predicate, batch));
    if (keep->type_id() != TypeId::Boolean) return fail(err::TypeMismatch{"BooleanArray", keep->type().name()});
    return keep;
}

Result<RecordBatchRef> filter_rows(const RecordBatchRef& batch, const Array& keep) {
    VYK_ASSIGN(std::vector<uint32_t> rows, filter_selection(keep, batch->num_rows()));
    // An equal count means every row was kept, so the input batch is handed back without a gather.
    if (rows.size() == batch->num_rows()) return batch;
    return gather_batch(*batch, rows);
}

FilterOperator::FilterOperator(PhysicalExpr predicate, OperatorPtr input)
    : predicate_(std::move(predicate)), input_(std::move(input)) {}

Result<RecordBatchRef> FilterOperator::next() {
    while (true) {
        VYK_ASSIGN(auto batch, input_->next());
        if (!batch) return nullptr;
        if (batch->num_rows() == 0) continue;
        VYK_ASSIGN(auto keep, evaluate_predicate(predicate_, *batch));
        VYK_ASSIGN(auto kept, filter_rows(batch, *keep));
        // A batch whose rows were all dropped sends the loop on to the next input batch.
        if (kept->num_rows() > 0) return kept;
    }
}

}  // namespace vyk::sql
