// MaterializedViewRegistry: the materialized views of a database and the set
// of views due for a refresh.
//
// Writers add the views built on a written table to `due` under `due_mutex`
// and wake one waiter of `due_changed`, where the refresher thread of a
// file-based database waits (sql/view_refresher.hpp). When the database is
// dropped, `closed` is set under the same mutex and every waiter is woken:
// the refresher then ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/rw_locked.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

struct MaterializedViewDefinition {
    std::vector<std::string> source_tables;  // sorted, distinct
};

struct MaterializedViewRegistry {
    ShardedMap<std::shared_ptr<RwLocked<MaterializedViewDefinition>>> views;
    std::mutex due_mutex;
    std::set<std::string> due;
    std::condition_variable due_changed;
    bool closed = false;
    uint64_t refresh_delay_ms = 1000;
};

}  // namespace vyk
