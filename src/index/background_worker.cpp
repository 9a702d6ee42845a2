/*
 * Runs one detached thread that drains the index channel in order, applying index inserts and key
 * removals to the registry and running log syncs. The spawned lambda owns the receiver and a
 * registry reference through a shared pair, so both outlive the caller's frame; the loop ends once
 * recv yields nothing.
 */
#include "index/background_worker.hpp"

#include "common/overloaded.hpp"
#include "util/thread.hpp"

namespace vyk {

namespace {

void index_worker_loop(Receiver<IndexTask>& receiver, IndexRegistry& registry) {
    // recv yields an empty value only once the channel is disconnected and drained, which ends the
    // thread.
    while (auto task = receiver.recv()) {
        // A failed sync's status is discarded here; the index calls return nothing to report.
        std::visit(Overloaded{
                       [&](UpdateIndex& update) {
                           index_insert(registry, update.table, update.column, update.bytes, update.row_id);
                       },
                       [&](RemoveIndexKey& removal) {
                           index_remove_key(registry, removal.table, removal.column, removal.bytes);
                       },
                       [](SyncLog& sync) { (void)sync.sync(); }},
                   *task);
    }
}

}  // namespace

Status spawn_background_worker(Receiver<IndexTask> receiver, std::shared_ptr<IndexRegistry> registry) {
    auto state = std::make_shared<std::pair<Receiver<IndexTask>, std::shared_ptr<IndexRegistry>>>(
        std::move(receiver), std::move(registry));
    VYK_ASSIGN(Thread worker, spawn_thread("", [state] { index_worker_loop(state->first, *state->second); }));
    worker.detach();
    return {};
}

}  // namespace vyk
