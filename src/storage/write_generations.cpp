/*
 * Keeps one counter per table. Reads and advances of an existing counter share the lock; only a
 * table's first advance takes it exclusively.
 */
#include "storage/write_generations.hpp"

#include <mutex>
#include <shared_mutex>

namespace vyk {

uint64_t WriteGenerations::get(std::string_view table) const {
    std::shared_lock hold(lock_);
    auto it = counters_.find(table);
    return it == counters_.end() ? 0 : it->second->load();
}

void WriteGenerations::advance(std::string_view table) {
    {
        std::shared_lock hold(lock_);
        if (auto it = counters_.find(table); it != counters_.end()) {
            it->second->add(1);
            return;
        }
    }
    // Another thread may add the table between the two locks, so try_emplace keeps whichever
    // counter exists.
    std::unique_lock hold(lock_);
    auto [it, added] = counters_.try_emplace(std::string(table));
    if (added) it->second = std::make_unique<StripedCounter>();
    it->second->add(1);
}

}  // namespace vyk
