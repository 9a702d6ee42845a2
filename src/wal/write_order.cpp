/*
 * Takes and releases the write-order locks: either the gate held shared plus the stripe mutexes
 * found by hashing table and key, or the gate alone held exclusively. A Hold records what was
 * taken, and its destructor releases it.
 */
#include "wal/write_order.hpp"

#include <bit>
#include <functional>

namespace vyk {

WriteOrder::Hold::~Hold() {
    if (order_ == nullptr) return;
    if (exclusive_) {
        order_->gate_.unlock();
        return;
    }
    // Clearing the lowest set bit on each pass visits each held stripe once, and the shared gate
    // is released last.
    for (size_t word = kWords; word-- > 0;) {
        for (uint64_t bits = held_[word]; bits != 0; bits &= bits - 1)
            order_->stripes_[word * 64 + static_cast<size_t>(std::countr_zero(bits))].unlock();
    }
    order_->gate_.unlock_shared();
}

size_t WriteOrder::stripe_of(std::string_view table, std::string_view key) {
    // The table's hash is scaled before the XOR, so one key in two tables tends to fall on
    // different stripes.
    const size_t hash = std::hash<std::string_view>{}(key) ^ (std::hash<std::string_view>{}(table) * 0x9E3779B97F4A7C15ULL);
    return hash % kStripes;
}

WriteOrder::Hold WriteOrder::take(const std::array<uint64_t, Hold::kWords>& wanted) {
    Hold hold;
    hold.order_ = this;
    size_t count = 0;
    for (uint64_t bits : wanted) count += static_cast<size_t>(std::popcount(bits));
    // A stripe marked twice counts once: nine distinct stripes take the gate alone, eight take the
    // shared gate and eight stripes.
    if (count > kMostStripes) {
        gate_.lock();
        hold.exclusive_ = true;
        return hold;
    }
    gate_.lock_shared();
    for (size_t word = 0; word < Hold::kWords; ++word) {
        for (uint64_t bits = wanted[word]; bits != 0; bits &= bits - 1) {
            stripes_[word * 64 + static_cast<size_t>(std::countr_zero(bits))].lock();
            // Recorded right after each lock, so held_ lists exactly the stripes locked so far.
            hold.held_[word] |= bits & -bits;
        }
    }
    return hold;
}

WriteOrder::Hold WriteOrder::key(std::string_view table, std::string_view key) {
    std::array<uint64_t, Hold::kWords> wanted{};
    mark(wanted, stripe_of(table, key));
    return take(wanted);
}

WriteOrder::Hold WriteOrder::all() {
    Hold hold;
    hold.order_ = this;
    gate_.lock();
    hold.exclusive_ = true;
    return hold;
}

}  // namespace vyk
