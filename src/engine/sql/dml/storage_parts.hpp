// Work on the storage tables of one statement (its shards) side by side.
#pragma once

#include <cstddef>
#include <functional>

#include "common/error.hpp"

namespace vyk::sql {

// Runs work(i) for each i below `parts`: on the default pool when `parallel`
// holds and there are several parts, else one after another. Every part
// runs, whatever another answers; the first failure in part order is the
// answer.
Status for_each_part(size_t parts, bool parallel, const std::function<Status(size_t)>& work);

}  // namespace vyk::sql
