/*
 * Applies OFFSET, then LIMIT, while streaming. next() pulls input batches, counts rows passed over
 * in skipped_ and rows handed out in emitted_, and slices only a batch that straddles either edge.
 */
#include "query/executor/operators/limit.hpp"

#include <algorithm>
#include <limits>

#include "query/executor/operators/sort.hpp"

namespace vyk::sql {

LimitOperator::LimitOperator(OperatorPtr input, uint64_t limit, uint64_t offset)
    : input_(std::move(input)), limit_(limit), offset_(offset) {
    if (auto* sort = dynamic_cast<SortOperator*>(input_.get())) {
        // offset + limit stops at the largest uint64 instead of wrapping, so a huge limit never
        // asks the sort for fewer rows.
        uint64_t needed = limit > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max()
                                                                                 : limit + offset;
        sort->set_fetch(needed);
    }
}

Result<columnar::RecordBatchRef> LimitOperator::next() {
    if (emitted_ >= limit_) return nullptr;
    while (true) {
        VYK_ASSIGN(auto batch, input_->next());
        if (!batch) return nullptr;
        uint64_t n = batch->num_rows();
        if (skipped_ < offset_) {
            uint64_t r = offset_ - skipped_;
            if (n <= r) {
                skipped_ += n;
                continue;
            }
            skipped_ = offset_;
            // Example: offset 10, skipped 7, a batch of 8 rows: r = 3, so rows 3..7 go out, capped
            // by what remains of the limit.
            uint64_t k = std::min(limit_ - emitted_, n - r);
            emitted_ += k;
            return batch->slice(r, k);
        }
        if (n <= limit_ - emitted_) {
            emitted_ += n;
            return batch;
        }
        uint64_t k = limit_ - emitted_;
        emitted_ = limit_;
        return batch->slice(0, k);
    }
}

Status LimitOperator::reset() {
    emitted_ = 0;
    skipped_ = 0;
    return input_->reset();
}

}  // namespace vyk::sql
