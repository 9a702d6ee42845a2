// WriteGenerations: per table, a counter that every acknowledged write
// advances (the columnar cache's freshness, columnar_cache.hpp).
//
// Every write of every thread advances its table's counter, so the counters
// are striped (util/striped_counter.hpp) and found under a striped lock: a
// table's counter, once made, is looked up and advanced without any thread
// writing a cache line that another writer's thread writes. Counters are
// never removed, so a table's generation never goes back.
//
// A generation read while writes land lies between the counts at the start
// and at the end of the read; every write it counts had been applied before
// it advanced the counter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/sharded_map.hpp"
#include "util/striped_counter.hpp"
#include "util/striped_shared_mutex.hpp"

namespace vyk {

class WriteGenerations {
public:
    // The table's generation: 0 before its first write.
    uint64_t get(std::string_view table) const;
    void advance(std::string_view table);

private:
    mutable StripedSharedMutex lock_;  // exclusive only to add a table
    std::unordered_map<std::string, std::unique_ptr<StripedCounter>, detail::TextHash, std::equal_to<>> counters_;
};

}  // namespace vyk
