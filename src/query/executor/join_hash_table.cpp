/*
 * Builds the bucket layout from precomputed key hashes with a counting sort and filters probe rows
 * through its occupancy bitmap; is_keyed applies the same NULL rule to build and probe rows.
 */
#include "query/executor/join_hash_table.hpp"

#include <bit>

#include "columnar/buffer.hpp"

namespace vyk::sql {

namespace {

bool is_keyed(const uint8_t* keyed, uint32_t row) { return !keyed || columnar::get_bit(keyed, row); }

}  // namespace

JoinHashTable::JoinHashTable(const uint64_t* hashes, uint32_t rows, const uint8_t* keyed) {
    const uint64_t held = keyed ? columnar::count_set_bits(keyed, 0, rows) : rows;
    // held = 3 gives 6, rounded up to 8 buckets, mask 7; the max keeps an empty table at one
    // bucket.
    uint64_t buckets = std::bit_ceil(std::max<uint64_t>(held * 2, 1));
    mask_ = buckets - 1;
    starts_.assign(buckets + 1, 0);
    for (uint32_t r = 0; r < rows; ++r)
        if (is_keyed(keyed, r)) ++starts_[(hashes[r] & mask_) + 1];
    for (uint64_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
    std::vector<uint32_t> cursor(starts_.begin(), starts_.end() - 1);
    slot_rows_.resize(held);
    slot_hashes_.resize(held);
    occupied_.assign(columnar::bitmap_bytes(buckets), 0);
    for (uint32_t r = 0; r < rows; ++r) {
        if (!is_keyed(keyed, r)) continue;
        columnar::set_bit(occupied_.data(), hashes[r] & mask_);
        uint32_t slot = cursor[hashes[r] & mask_]++;
        slot_rows_[slot] = r;
        slot_hashes_[slot] = hashes[r];
    }
}

std::vector<uint32_t> JoinHashTable::rows_with_candidates(const uint64_t* hashes, uint32_t rows,
                                                          const uint8_t* keyed) const {
    std::vector<uint32_t> out(rows);
    uint32_t count = 0;
    for (uint32_t j = 0; j < rows; ++j) {
        out[count] = j;
        uint32_t bucket_holds_rows = columnar::get_bit(occupied_.data(), hashes[j] & mask_);
        // out[count] is written for every j but count moves only when the bucket is occupied and
        // the row keyed, so a kept row overwrites the rejected one before it.
        count += bucket_holds_rows & uint32_t{is_keyed(keyed, j)};
    }
    out.resize(count);
    return out;
}

}  // namespace vyk::sql
