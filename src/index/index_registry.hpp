// IndexRegistry: the secondary hash indexes of a database, table name ->
// column name -> HashIndex, both levels sharded concurrent maps.
//
// A HashIndex maps indexed bytes to the row ids inserted under them, in the
// order added; a list is never empty. A table's column map is created by its
// first index and never removed. Indexes live only in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/sharded_map.hpp"

namespace vyk {

struct HashIndex {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, std::vector<uint64_t>> entries;
};

using ColumnIndexes = ShardedMap<std::shared_ptr<HashIndex>>;

struct IndexRegistry {
    ShardedMap<std::shared_ptr<ColumnIndexes>> tables;
};

// The column's index, or null when the table or column has none.
std::shared_ptr<HashIndex> find_index(const IndexRegistry& registry, std::string_view table,
                                      std::string_view column);

// Appends `row_id` to the list of `bytes` when (table, column) is indexed;
// does nothing otherwise.
void index_insert(IndexRegistry& registry, std::string_view table, std::string_view column,
                  std::string_view bytes, uint64_t row_id);

}  // namespace vyk
