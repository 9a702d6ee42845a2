/*
 * Assigns each row a dense group number by its key, numbering groups in the order their first rows
 * appear and keeping that first row as the group's representative. GroupTable is an
 * open-addressing table with linear probing whose slots hold only the first group seen for each
 * distinct 64-bit hash; later groups with the same full hash but different keys hang off it in a
 * chain through next_. assign_groups hashes the key columns, picks a key comparison and runs
 * group_rows, which feeds the rows in order through find_or_add.
 */
#include "sql/executor/group_table.hpp"

#include <bit>

#include "sql/executor/hash_utils.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Marks both an empty slot and the end of a chain, which is why row indexes and group ids must
// stay below it.
constexpr uint32_t kNoGroup = 0xFFFFFFFF;

class GroupTable {
public:
    // Starts with a power of two of at least 64 slots, sized to about a quarter of the rows: 1000
    // rows give 250, rounded up to 256; 100 rows give 64.
    explicit GroupTable(size_t expected_rows) { resize(std::bit_ceil(std::max<size_t>(64, expected_rows / 4))); }

    // The group of row `row` with key hash `hash`; `equal(row, rep)` tests keys.
    template <class Equal>
    uint32_t find_or_add(uint64_t hash, uint32_t row, Equal&& equal) {
        // The slot count is a power of two, so masking the hash picks the home slot.
        size_t slot = hash & mask_;
        while (true) {
            uint32_t head = slots_[slot];
            if (head == kNoGroup) {
                uint32_t g = add(hash, row);
                slots_[slot] = g;
                // Doubles the slots once groups exceed half of them; only a new chain head
                // triggers this check, and the resize re-places the new head too.
                if (groups() * 2 > slots_.size()) resize(slots_.size() * 2);
                return g;
            }
            // A head with another hash belongs to a different chain, so probing moves on; equal
            // hashes walk the chain, comparing the row's keys with each group's representative
            // row.
            if (hashes_[head] == hash) {
                for (uint32_t g = head;; g = next_[g]) {
                    if (equal(row, representatives_[g])) return g;
                    if (next_[g] == kNoGroup) {
                        // Same hash but different keys: the new group goes to the end of the chain
                        // and takes no slot.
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
    // Group ids index the parallel vectors, so the new id is the group count before the push.
    uint32_t add(uint64_t hash, uint32_t row) {
        hashes_.push_back(hash);
        next_.push_back(kNoGroup);
        representatives_.push_back(row);
        // The head flag is recomputed on every resize, and nothing reads it before then.
        heads_.push_back(0);
        return groups() - 1;
    }

    // Re-places the chain heads into a table of `capacity` slots.
    void resize(size_t capacity) {
        slots_.assign(capacity, kNoGroup);
        mask_ = capacity - 1;
        // A group is a head unless some group's next_ points to it; only heads get slots, and each
        // is re-placed by linear probing from the new home slot of its hash.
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
    // Rows go in order, so group numbers follow first appearance and each representative is its
    // group's first row.
    for (uint32_t i = 0; i < n; ++i) out.group_ids[i] = table.find_or_add(hashes[i], i, equal);
    out.representatives = table.take_representatives();
    return out;
}

}  // namespace

Result<Grouping> assign_groups(const std::vector<ArrayRef>& keys, size_t n) {
    // Row indexes are stored as uint32_t and kNoGroup is reserved, so n must stay below it.
    if (n >= kNoGroup) return fail(err::SqlExecution{"too many rows to group: " + std::to_string(n), "HashAggregate"});
    ArrayRef hash_array = hash_arrays(keys, n, 0);
    const uint64_t* hashes = hash_array->values<uint64_t>();
    // A single non-null Int32 or Int64 key compares raw values directly; any other set of keys
    // goes through KeyEquality, built with the keys on both sides because both rows come from the
    // same columns.
    if (keys.size() == 1 && keys[0]->null_count() == 0 &&
        (keys[0]->type_id() == TypeId::Int64 || keys[0]->type_id() == TypeId::Int32)) {
        if (keys[0]->type_id() == TypeId::Int64) {
            const int64_t* v = keys[0]->values<int64_t>();
            return group_rows(hashes, n, [v](uint32_t a, uint32_t b) { return v[a] == v[b]; });
        }
        const int32_t* v = keys[0]->values<int32_t>();
        return group_rows(hashes, n, [v](uint32_t a, uint32_t b) { return v[a] == v[b]; });
    }
    VYK_ASSIGN(KeyEquality equality, KeyEquality::make(keys, keys));
    return group_rows(hashes, n, [&equality](uint32_t a, uint32_t b) { return equality.equal(a, b); });
}

}  // namespace vyk::sql
