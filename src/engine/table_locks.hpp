// TableLocks: the order of the statements on one SQL table.
//
// INSERT, UPDATE and DELETE hold their table's lock shared from the moment
// they look the table's schema up until their last row is written; CREATE,
// ALTER and DROP TABLE hold it exclusively for their whole run. So a drop
// waits for the statements that found the table before it, and removes
// their rows with the others, while a statement that comes after the drop
// finds the table gone, or the new table of that name; and a schema change
// never lands between a statement's schema look-up and its writes.
//
// The locks are stripes found by the hash of the lower-cased name, so that
// spellings of a name that statements may resolve to one table share a lock;
// tables that share a stripe only wait for each other. The stripes prefer
// writers (util/writer_preferring_mutex.hpp): a steady flow of statements
// cannot starve a drop, and a thread holds at most one stripe at a time.
#pragma once

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "util/writer_preferring_mutex.hpp"

namespace vyk {

class TableLocks {
public:
    std::shared_lock<WriterPreferringMutex> shared(std::string_view table);
    std::unique_lock<WriterPreferringMutex> exclusive(std::string_view table);

private:
    static constexpr size_t kStripes = 64;
    WriterPreferringMutex& stripe(std::string_view table);

    std::array<WriterPreferringMutex, kStripes> stripes_;
};

}  // namespace vyk
