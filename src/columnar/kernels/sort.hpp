// Sorting to indices: the permutation (UInt32) that orders the rows by one
// or more keys, a later key deciding only where all earlier keys are equal.
// Each key has its own direction and null placement. Values are ordered as
// value_order.hpp states. The sort is not stable.
//
// Each key's comparison is resolved to a typed comparator once per call;
// one fixed-width key sorts (value, row) pairs directly. With a `limit`, only
// the first `limit` rows of the order are computed (a partial sort), which
// is what ORDER BY ... LIMIT needs.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

struct SortColumn {
    ArrayRef values;
    bool descending = false;
    bool nulls_first = true;
};

Result<ArrayRef> sort_to_indices(const SortColumn& column);
Result<ArrayRef> lexsort_to_indices(const std::vector<SortColumn>& columns,
                                    std::optional<size_t> limit = std::nullopt);

}  // namespace vyk::columnar
