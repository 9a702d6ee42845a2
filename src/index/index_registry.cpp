#include "index/index_registry.hpp"

#include <mutex>

namespace vyk {

std::shared_ptr<HashIndex> find_index(const IndexRegistry& registry, std::string_view table,
                                      std::string_view column) {
    auto columns = registry.tables.get(table);
    if (!columns) return nullptr;
    return (*columns)->get(column).value_or(nullptr);
}

void index_insert(IndexRegistry& registry, std::string_view table, std::string_view column,
                  std::string_view bytes, uint64_t row_id) {
    auto index = find_index(registry, table, column);
    if (!index) return;
    std::unique_lock lock(index->mutex);
    index->entries[std::string(bytes)].push_back(row_id);
}

}  // namespace vyk
