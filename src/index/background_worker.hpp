// The background worker: one unnamed, detached thread per database that
// applies IndexTask messages from an unbounded channel in channel order: the
// updates of secondary indexes, and the syncs of a log file that appends in
// the Fsync mode ask for without waiting.
//
// The Database holds the only sender. When the Database is dropped the
// channel disconnects; the worker still applies every queued message and
// then ends by itself. It reports nothing: a failed task is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "index/index_registry.hpp"
#include "util/channel.hpp"

namespace vyk {

struct UpdateIndex {
    std::string table;
    std::string column;
    std::string bytes;
    uint64_t row_id = 0;
};

// Takes the key out of the index. Deletes send it down the same channel as
// the inserts' updates, so it never overtakes an update queued before it.
struct RemoveIndexKey {
    std::string table;
    std::string column;
    std::string bytes;
};

// Syncs a log file. The task holds no reference that keeps the log open: a
// log closed meanwhile has nothing left to sync.
struct SyncLog {
    std::function<Status()> sync;
};

using IndexTask = std::variant<UpdateIndex, RemoveIndexKey, SyncLog>;

inline std::pair<Sender<IndexTask>, Receiver<IndexTask>> new_index_channel() {
    return make_channel<IndexTask>();
}

// Starts the worker over the receiving end; it keeps its own reference to
// the registry. Fails when the thread cannot be started.
Status spawn_background_worker(Receiver<IndexTask> receiver, std::shared_ptr<IndexRegistry> registry);

}  // namespace vyk
