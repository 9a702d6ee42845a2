#include "query/executor/join_hash_table.hpp"

#include <bit>

#include "columnar/buffer.hpp"

namespace vyk::sql {

JoinHashTable::JoinHashTable(const uint64_t* hashes, uint32_t rows) {
    uint64_t buckets = std::bit_ceil(std::max<uint64_t>(uint64_t{rows} * 2, 1));
    mask_ = buckets - 1;
    starts_.assign(buckets + 1, 0);
    for (uint32_t r = 0; r < rows; ++r) ++starts_[(hashes[r] & mask_) + 1];
    for (uint64_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
    std::vector<uint32_t> cursor(starts_.begin(), starts_.end() - 1);
    slot_rows_.resize(rows);
    slot_hashes_.resize(rows);
    occupied_.assign(columnar::bitmap_bytes(buckets), 0);
    for (uint32_t r = 0; r < rows; ++r) {
        columnar::set_bit(occupied_.data(), hashes[r] & mask_);
        uint32_t slot = cursor[hashes[r] & mask_]++;
        slot_rows_[slot] = r;
        slot_hashes_[slot] = hashes[r];
    }
}

std::vector<uint32_t> JoinHashTable::rows_with_candidates(const uint64_t* hashes, uint32_t rows) const {
    std::vector<uint32_t> out(rows);
    uint32_t count = 0;
    for (uint32_t j = 0; j < rows; ++j) {
        out[count] = j;
        count += columnar::get_bit(occupied_.data(), hashes[j] & mask_);
    }
    out.resize(count);
    return out;
}

}  // namespace vyk::sql
