#include "engine/table_locks.hpp"

#include "util/hashing.hpp"
#include "util/text_case.hpp"

namespace vyk {

WriterPreferringMutex& TableLocks::stripe(std::string_view table) {
    return stripes_[fnv1a_64(to_lower(table)) % kStripes];
}

std::shared_lock<WriterPreferringMutex> TableLocks::shared(std::string_view table) {
    return std::shared_lock(stripe(table));
}

std::unique_lock<WriterPreferringMutex> TableLocks::exclusive(std::string_view table) {
    return std::unique_lock(stripe(table));
}

}  // namespace vyk
