// IndexRegistry: the secondary hash indexes of a database, table name ->
// column name -> HashIndex, both levels sharded concurrent maps.
//
// A HashIndex maps indexed bytes to the row ids inserted under them, in the
// order added; the same id may appear twice, and a list is never empty (an
// entry whose last id is removed goes away). Each HashIndex hashes with a
// random seed of its own, drawn when it is created, so the bytes a host
// writes cannot steer its buckets. A table's column map is created by its
// first index and never removed. Indexes live only in memory and start
// empty: creating one reads no stored row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "util/mutex.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

struct SeededBytesHash {
    using is_transparent = void;
    uint64_t seed;
    size_t operator()(std::string_view bytes) const;
};

struct HashIndex {
    using Entries = std::unordered_map<std::string, std::vector<uint64_t>, SeededBytesHash, std::equal_to<>>;

    HashIndex();

    mutable SharedMutex mutex;
    Entries entries VYK_GUARDED_BY(mutex);
};

using ColumnIndexes = ShardedMap<std::shared_ptr<HashIndex>>;

struct IndexRegistry {
    ShardedMap<std::shared_ptr<ColumnIndexes>> tables;
};

// Adds an empty index on (table, column); IndexAlreadyExists when the column
// already has one (nothing changes then).
Status register_index(IndexRegistry& registry, std::string_view table, std::string_view column);

// Drops the index on (table, column); IndexNotFound when there is none. The
// table's column map stays, also when it becomes empty.
Status unregister_index(IndexRegistry& registry, std::string_view table, std::string_view column);

bool has_index(const IndexRegistry& registry, std::string_view table, std::string_view column);

// The column's index, or null when the table or column has none.
std::shared_ptr<HashIndex> find_index(const IndexRegistry& registry, std::string_view table,
                                      std::string_view column);

// Appends `row_id` to the list of `bytes` when (table, column) is indexed;
// does nothing otherwise.
void index_insert(IndexRegistry& registry, std::string_view table, std::string_view column,
                  std::string_view bytes, uint64_t row_id);

// A copy of the row ids under `bytes` (empty when it has none); nullopt when
// (table, column) has no index.
std::optional<std::vector<uint64_t>> index_row_ids(const IndexRegistry& registry, std::string_view table,
                                                   std::string_view column, std::string_view bytes);

// Removes every occurrence of `row_id` from the list of `bytes`, keeping the
// order of the others, and the entry once its list is empty. Nothing happens
// when the index or the entry is gone.
void index_remove_row_id(IndexRegistry& registry, std::string_view table, std::string_view column,
                         std::string_view bytes, uint64_t row_id);

// Takes every row id of `bytes` out of the index on (table, column), one by
// one as index_remove_row_id does. Nothing happens when the index is gone.
void index_remove_key(IndexRegistry& registry, std::string_view table, std::string_view column,
                      std::string_view bytes);

}  // namespace vyk
