/*
 * Runs a statement's parts, each writing only its own result slot, so failures are reported in
 * part order after every part has run.
 */
#include "engine/sql/dml/storage_parts.hpp"

#include <vector>

#include "util/thread_pool.hpp"

namespace vyk::sql {

Status for_each_part(size_t parts, bool parallel, const std::function<Status(size_t)>& work) {
    std::vector<Status> outcomes(parts);
    const auto run = [&](size_t i) { outcomes[i] = work(i); };
    // A failed or null pool falls back to running the parts in order on this thread.
    auto pool = parallel && parts > 1 ? default_pool() : Result<std::shared_ptr<ThreadPool>>(nullptr);
    if (pool && *pool) {
        (*pool)->parallel_for(parts, run);
    } else {
        for (size_t i = 0; i < parts; ++i) run(i);
    }
    for (Status& outcome : outcomes) VYK_TRY(std::move(outcome));
    return {};
}

}  // namespace vyk::sql
