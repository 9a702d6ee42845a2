/*
 * On the first next(), buffers every non-empty input batch, concatenates them and orders the rows
 * through lexsort_to_indices and a gather. A fetch count set from above limits how many indices
 * are computed. done_ and result_ make later calls return the end until reset clears them and
 * resets the input.
 */
#include "query/executor/operators/sort.hpp"

#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "columnar/kernels/sort.hpp"

namespace vyk::sql {

using namespace columnar;

SortOperator::SortOperator(std::vector<PhysicalSortKey> keys, OperatorPtr input)
    : keys_(std::move(keys)), input_(std::move(input)) {}

Result<RecordBatchRef> SortOperator::sorted(const RecordBatch& batch) const {
    std::vector<SortColumn> columns;
    for (const PhysicalSortKey& key : keys_) {
        if (key.column >= batch.num_columns())
            return fail(err::SqlExecution{"sort key column " + std::to_string(key.column) + " out of range (" +
                                              std::to_string(batch.num_columns()) + ")",
                                          "SortOperator"});
        columns.push_back({batch.column(key.column), !key.ascending, key.nulls_first});
    }
    std::optional<size_t> limit;
    // The kernel is never asked for more rows than exist. Example: fetch 100 over 40 rows asks for
    // 40 indices.
    if (fetch_) limit = static_cast<size_t>(std::min<uint64_t>(*fetch_, batch.num_rows()));
    VYK_ASSIGN(ArrayRef order, lexsort_to_indices(columns, limit));
    return gather_batch(batch, {order->values<uint32_t>(), order->length()});
}

Result<RecordBatchRef> SortOperator::sort_all(std::vector<RecordBatchRef> batches) const {
    // With one batch, the final sorted() already applies fetch. Example: fetch 10 and batches of 5
    // and 50 rows: the second is cut to its first 10, the concat holds 15 rows, and the final sort
    // keeps 10.
    if (fetch_ && batches.size() > 1) {
        // The first `fetch` rows of the whole order are among the first
        // `fetch` rows of some batch's own order.
        for (auto& batch : batches) {
            if (batch->num_rows() > *fetch_) {
                VYK_ASSIGN(batch, sorted(*batch));
            }
        }
    }
    RecordBatchRef combined = batches[0];
    if (batches.size() > 1) {
        VYK_ASSIGN(combined, concat_batches(batches[0]->schema(), batches));
    }
    return sorted(*combined);
}

Result<RecordBatchRef> SortOperator::next() {
    if (done_) return nullptr;
    if (!result_) {
        std::vector<RecordBatchRef> batches;
        while (true) {
            VYK_ASSIGN(auto batch, input_->next());
            if (!batch) break;
            // Empty batches are dropped. When no rows arrive, result_ stays null and this call
            // already returns the end.
            if (batch->num_rows() > 0) batches.push_back(std::move(batch));
        }
        if (!batches.empty()) {
            VYK_ASSIGN(result_, sort_all(std::move(batches)));
        }
    }
    // Set even when the input gave no rows, so a second call does not drain the input again.
    done_ = true;
    return std::exchange(result_, nullptr);
}

Status SortOperator::reset() {
    result_ = nullptr;
    done_ = false;
    return input_->reset();
}

}  // namespace vyk::sql
