// TableLocks: the order of the statements on the SQL tables.
//
// Every statement that reads or writes rows (SELECT, INSERT, UPDATE,
// DELETE) holds the locks of all its tables shared from before it looks
// their schemas up for good until its last row is written or answered;
// CREATE, ALTER and DROP TABLE and CREATE and DROP INDEX hold their table's
// lock exclusively for their whole run. So a drop waits for the statements
// that found the table before it, and removes their rows with the others,
// while a statement that comes after the drop finds the table gone, or the
// new table of that name; and a schema change never lands between a
// statement's schema look-up and its last row.
//
// The locks are stripes found by the hash of the lower-cased name, so that
// spellings of a name that statements may resolve to one table share a lock;
// tables that share a stripe only wait for each other. The stripes prefer
// writers (util/writer_preferring_mutex.hpp): a steady flow of statements
// cannot starve a schema statement. For the same reason a thread never takes
// a stripe shared twice (a writer waiting in between would wait for the first
// hold, which waits for it), so a statement takes its stripes once each, in
// ascending order, all before it waits for anything else; a schema statement
// holds one stripe. No two statements can then wait for each other.
//
// Each stripe counts the exclusive holds it has seen end. A statement is
// planned before it knows its tables, so before it locks them: it reads the
// counts first (changes()), and once it holds its stripes a count that moved
// tells that a schema statement may have changed one of its tables while it
// was planned (Shared::unchanged_since), and it plans again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/writer_preferring_mutex.hpp"

namespace vyk {

class TableLocks {
    static constexpr size_t kStripes = 64;

public:
    // How many exclusive holds of each stripe have ended.
    using Changes = std::array<uint64_t, kStripes>;

    // One table's stripe held exclusively; its release counts a change.
    class Exclusive {
    public:
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive();

    private:
        friend class TableLocks;
        Exclusive(TableLocks& locks, size_t stripe);

        TableLocks& locks_;
        const size_t stripe_;
    };

    // The stripes of a statement's tables held shared, each once.
    class Shared {
    public:
        Shared(Shared&& other) noexcept;
        Shared& operator=(Shared&& other) noexcept;
        ~Shared();

        // True when no exclusive hold of a held stripe ended after `before`
        // was read.
        bool unchanged_since(const Changes& before) const;
        // True when the stripes of `tables` are all held.
        bool covers(const std::vector<std::string>& tables) const;
        void release();

    private:
        friend class TableLocks;
        Shared(TableLocks& locks, std::vector<size_t> stripes);

        TableLocks* locks_ = nullptr;
        std::vector<size_t> stripes_;  // ascending, each once
    };

    Exclusive exclusive(std::string_view table);
    // Waits for the stripes of `tables` one after another, in ascending order.
    Shared shared(const std::vector<std::string>& tables);
    Changes changes() const;

private:
    static size_t stripe_of(std::string_view table);

    std::array<WriterPreferringMutex, kStripes> stripes_;
    std::array<std::atomic<uint64_t>, kStripes> changes_{};
};

}  // namespace vyk
