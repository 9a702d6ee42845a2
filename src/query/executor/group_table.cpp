#include "query/executor/group_table.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "query/executor/hash_utils.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

constexpr uint32_t kNoGroup = 0xFFFFFFFF;

class GroupTable {
public:
    explicit GroupTable(size_t expected_rows) { resize(std::bit_ceil(std::max<size_t>(64, expected_rows / 4))); }

    // The group of row `row` with key hash `hash`; `equal(row, rep)` tests keys.
    template <class Equal>
    uint32_t find_or_add(uint64_t hash, uint32_t row, Equal&& equal) {
        size_t slot = hash & mask_;
        while (true) {
            uint32_t head = slots_[slot];
            if (head == kNoGroup) {
                uint32_t g = add(hash, row);
                slots_[slot] = g;
                if (groups() * 2 > slots_.size()) resize(slots_.size() * 2);
                return g;
            }
            if (hashes_[head] == hash) {
                for (uint32_t g = head;; g = next_[g]) {
                    if (equal(row, representatives_[g])) return g;
                    if (next_[g] == kNoGroup) {
                        uint32_t added = add(hash, row);
                        next_[g] = added;
                        return added;
                    }
                }
            }
            slot = (slot + 1) & mask_;
        }
    }

    uint32_t groups() const { return static_cast<uint32_t>(representatives_.size()); }
    std::vector<uint32_t> take_representatives() { return std::move(representatives_); }

private:
    uint32_t add(uint64_t hash, uint32_t row) {
        hashes_.push_back(hash);
        next_.push_back(kNoGroup);
        representatives_.push_back(row);
        heads_.push_back(0);
        return groups() - 1;
    }

    // Re-places the chain heads into a table of `capacity` slots.
    void resize(size_t capacity) {
        slots_.assign(capacity, kNoGroup);
        mask_ = capacity - 1;
        std::fill(heads_.begin(), heads_.end(), 1);
        for (uint32_t g = 0; g < groups(); ++g)
            if (next_[g] != kNoGroup) heads_[next_[g]] = 0;
        for (uint32_t g = 0; g < groups(); ++g) {
            if (!heads_[g]) continue;
            size_t slot = hashes_[g] & mask_;
            while (slots_[slot] != kNoGroup) slot = (slot + 1) & mask_;
            slots_[slot] = g;
        }
    }

    std::vector<uint32_t> slots_;
    size_t mask_ = 0;
    std::vector<uint64_t> hashes_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> representatives_;
    std::vector<uint8_t> heads_;
};

template <class Equal>
Grouping group_rows(const uint64_t* hashes, size_t n, Equal&& equal) {
    GroupTable table(n);
    Grouping out;
    out.group_ids.resize(n);
    for (uint32_t i = 0; i < n; ++i) out.group_ids[i] = table.find_or_add(hashes[i], i, equal);
    out.representatives = table.take_representatives();
    return out;
}

// Integer keys whose values span at most this many values, or as many as
// there are rows, are grouped through a direct table.
constexpr uint64_t kDirectSpan = 1 << 16;

// The grouping of one integer key column without nulls, found through a
// table indexed by value - min when the values span a small range (the
// usual GROUP BY over a code or a category): no hashing and no probing,
// with ids numbered by first row as the hash table numbers them. nullopt
// when the range is too wide.
template <class T>
std::optional<Grouping> group_small_range(const T* v, size_t n) {
    if (n == 0) return std::nullopt;
    auto [lo, hi] = std::minmax_element(v, v + n);
    uint64_t span = uint64_t(*hi) - uint64_t(*lo);  // modulo 2^64: exact for any pair
    if (span >= std::max<uint64_t>(kDirectSpan, n)) return std::nullopt;
    std::vector<uint32_t> group_of(span + 1, kNoGroup);
    Grouping out;
    out.group_ids.resize(n);
    uint64_t base = uint64_t(*lo);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t& g = group_of[uint64_t(v[i]) - base];
        if (g == kNoGroup) {
            g = static_cast<uint32_t>(out.representatives.size());
            out.representatives.push_back(i);
        }
        out.group_ids[i] = g;
    }
    return out;
}

template <class T>
Grouping group_integers(const ArrayRef& key, size_t n) {
    const T* v = key->values<T>();
    if (auto direct = group_small_range(v, n)) return std::move(*direct);
    ArrayRef hashes = hash_arrays({key}, n, 0);
    return group_rows(hashes->values<uint64_t>(), n, [v](uint32_t a, uint32_t b) { return v[a] == v[b]; });
}

}  // namespace

Result<Grouping> assign_groups(const std::vector<ArrayRef>& keys, size_t n) {
    if (n >= kNoGroup) return fail(err::SqlExecution{"too many rows to group: " + std::to_string(n), "HashAggregate"});
    if (keys.size() == 1 && keys[0]->null_count() == 0) {
        if (keys[0]->type_id() == TypeId::Int64) return group_integers<int64_t>(keys[0], n);
        if (keys[0]->type_id() == TypeId::Int32) return group_integers<int32_t>(keys[0], n);
    }
    ArrayRef hashes = hash_arrays(keys, n, 0);
    VYK_ASSIGN(KeyEquality equality, KeyEquality::make(keys, keys, KeyEquality::Nulls::Equal));
    return group_rows(hashes->values<uint64_t>(), n, [&equality](uint32_t a, uint32_t b) { return equality.equal(a, b); });
}

}  // namespace vyk::sql
