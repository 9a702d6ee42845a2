// JoinHashTable: the build side of a hash join in a flat bucket layout.
//
// The table has a power-of-two number of buckets, at least two per row it
// holds, so that most buckets a missing probe falls in are empty. Building
// counts the rows of each bucket (bucket = key hash & mask), turns the
// counts into prefix sums, then places every row, in ascending row order, at
// its bucket's next slot; each slot keeps the row and its key hash.
// A bitmap of the buckets that hold rows, small enough to stay in cache,
// answers whether a probe can match at all.
// So a bucket's rows are contiguous and ascending, and the rows sharing one
// key hash are met in ascending order, as the join's output order needs.
// The table stores row positions only; keys are compared in place.
//
// A row whose key holds a NULL matches nothing. Such rows all share one key
// hash, so the table leaves them out on both sides: otherwise every such
// probe would walk the chain of every such build row only to reject each.
#pragma once

#include <cstdint>
#include <vector>

namespace vyk::sql {

class JoinHashTable {
public:
    // `hashes[r]` is the key hash of build row r; at most 2^32 - 2 rows.
    // `keyed` (see key_validity) has a bit set for each row whose key holds
    // no NULL; only those rows enter the table. Null: every row does.
    JoinHashTable(const uint64_t* hashes, uint32_t rows, const uint8_t* keyed);

    // Calls `visit(build_row)` for each build row whose key hash is `hash`,
    // in ascending order.
    template <class Visit>
    void for_each_candidate(uint64_t hash, Visit&& visit) const {
        uint64_t bucket = hash & mask_;
        for (uint32_t slot = starts_[bucket], end = starts_[bucket + 1]; slot < end; ++slot)
            if (slot_hashes_[slot] == hash) visit(slot_rows_[slot]);
    }

    // The positions j, ascending, of the probe rows whose key holds no NULL
    // (`keyed`, as for the build rows) and whose key hash `hashes[j]` falls
    // in a bucket that holds some build row: the only rows that can match.
    // Found without a branch per row, since most probes of a selective join
    // miss.
    std::vector<uint32_t> rows_with_candidates(const uint64_t* hashes, uint32_t rows, const uint8_t* keyed) const;

private:
    uint64_t mask_;
    std::vector<uint32_t> starts_;  // bucket count + 1 prefix sums
    std::vector<uint32_t> slot_rows_;
    std::vector<uint64_t> slot_hashes_;
    std::vector<uint8_t> occupied_;  // a bit per bucket that holds a row, bucket 0 at bit 0
};

}  // namespace vyk::sql
