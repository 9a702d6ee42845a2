/*
 * Implements striped table locks: each name maps by the hash of its lower-cased form to one of 64
 * writer-preferring mutexes, each with a counter of ended exclusive holds. Exclusive holds one
 * stripe and counts on release. Shared holds a sorted set of stripes, each once. A statement
 * snapshots the counters with changes() before planning and compares them with unchanged_since
 * once its stripes are held.
 */
#include "engine/table_locks.hpp"

#include <algorithm>
#include <utility>

#include "util/hashing.hpp"
#include "util/text_case.hpp"

namespace vyk {

// "Orders" and "orders" hash alike and share a stripe; different names may also land on one
// stripe.
size_t TableLocks::stripe_of(std::string_view table) { return fnv1a_64(to_lower(table)) % kStripes; }

TableLocks::Exclusive::Exclusive(TableLocks& locks, size_t stripe) : locks_(locks), stripe_(stripe) {
    locks_.stripes_[stripe_].lock();
}

TableLocks::Exclusive::~Exclusive() {
    // Counted while still held: a statement that takes the stripe after
    // this hold sees the count moved.
    locks_.changes_[stripe_].fetch_add(1, std::memory_order_release);
    locks_.stripes_[stripe_].unlock();
}

TableLocks::Shared::Shared(TableLocks& locks, std::vector<size_t> stripes)
    : locks_(&locks), stripes_(std::move(stripes)) {
    // Stripes arrive sorted from shared(), so every statement takes them in ascending order.
    for (size_t stripe : stripes_) locks_->stripes_[stripe].lock_shared();
}

TableLocks::Shared::Shared(Shared&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)), stripes_(std::move(other.stripes_)) {}

TableLocks::Shared& TableLocks::Shared::operator=(Shared&& other) noexcept {
    if (this != &other) {
        // Whatever this object held is released before it takes over the other's stripes.
        release();
        locks_ = std::exchange(other.locks_, nullptr);
        stripes_ = std::move(other.stripes_);
    }
    return *this;
}

TableLocks::Shared::~Shared() { release(); }

void TableLocks::Shared::release() {
    if (!locks_) return;
    // Released in the reverse order of taking.
    for (auto stripe = stripes_.rbegin(); stripe != stripes_.rend(); ++stripe) {
        locks_->stripes_[*stripe].unlock_shared();
    }
    locks_ = nullptr;
    stripes_.clear();
}

bool TableLocks::Shared::unchanged_since(const Changes& before) const {
    // Once released, this answers true without comparing any count.
    if (!locks_) return true;
    return std::all_of(stripes_.begin(), stripes_.end(), [&](size_t stripe) {
        // The acquire load pairs with the release increment in ~Exclusive.
        return locks_->changes_[stripe].load(std::memory_order_acquire) == before[stripe];
    });
}

bool TableLocks::Shared::covers(const std::vector<std::string>& tables) const {
    return std::all_of(tables.begin(), tables.end(), [&](const std::string& table) {
        // binary_search needs stripes_ sorted. A table never passed to shared() still counts as
        // covered when it hashes to a held stripe.
        return std::binary_search(stripes_.begin(), stripes_.end(), stripe_of(table));
    });
}

TableLocks::Exclusive TableLocks::exclusive(std::string_view table) { return Exclusive(*this, stripe_of(table)); }

TableLocks::Shared TableLocks::shared(const std::vector<std::string>& tables) {
    std::vector<size_t> stripes;
    stripes.reserve(tables.size());
    for (const std::string& table : tables) stripes.push_back(stripe_of(table));
    std::sort(stripes.begin(), stripes.end());
    // Two tables on one stripe take it once, since a shared stripe is never taken twice by one
    // thread.
    stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
    return Shared(*this, std::move(stripes));
}

TableLocks::Changes TableLocks::changes() const {
    Changes counts;
    for (size_t stripe = 0; stripe < kStripes; ++stripe) {
        // Each counter is loaded on its own, not all at one instant; a count that moves after its
        // load shows as moved to unchanged_since.
        counts[stripe] = changes_[stripe].load(std::memory_order_acquire);
    }
    return counts;
}

}  // namespace vyk
