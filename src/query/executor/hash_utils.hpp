// Key hashing and key equality shared by the hash join and the hash
// aggregate.
//
// `hash_key_columns` gives one 64-bit key hash per row over a list of
// columns. Every row starts at the seed; for each column in order the row's
// value hash v is folded in as h ^= v + 0x9E3779B97F4A7C15 + (h << 6) +
// (h >> 2) (wrapping, logical shifts). v is 0 for a null; for Int32, Int64
// and Float64 (its total-order key, so 0.0 and -0.0 differ and every NaN is
// one value) the seeded word hash of the value; for Utf8 the seeded byte hash; and for any other type one
// constant for the whole column, so such a column separates no rows and the
// equality test decides. The hash depends on the seed alone, never on
// process state.
//
// `KeyEquality` compares a row of one set of key columns with a row of
// another: one null differs, and both null is equal for grouping but not
// for a join, where a NULL key matches nothing; integers compare as numbers,
// Float64 in the total order of value_order.hpp (NaN equals NaN), Utf8 and
// Binary by bytes, any other type by its display text.
#pragma once

#include <cstdint>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

// A UInt64 array of one hash per row. A column position past the batch's
// columns is an error.
Result<columnar::ArrayRef> hash_key_columns(const columnar::RecordBatch& batch, const std::vector<size_t>& columns,
                                            uint64_t seed);

// The same over arrays already picked out (all of one length).
columnar::ArrayRef hash_arrays(const std::vector<columnar::ArrayRef>& keys, size_t rows, uint64_t seed);

// The columns at `positions`, or an error naming the first one that lies
// outside the batch.
Result<std::vector<columnar::ArrayRef>> key_columns(const columnar::RecordBatch& batch,
                                                    const std::vector<size_t>& positions);

// A bitmap from bit 0 with a bit set for each of `rows` rows whose value is
// present in every key column, or null when no key column holds a NULL.
columnar::BufferRef key_validity(const std::vector<columnar::ArrayRef>& keys, size_t rows);

class KeyEquality {
public:
    enum class Nulls : uint8_t { Equal, NeverEqual };

    // `left[k]` and `right[k]` must have the same type.
    static Result<KeyEquality> make(const std::vector<columnar::ArrayRef>& left,
                                    const std::vector<columnar::ArrayRef>& right, Nulls nulls);

    bool equal(size_t left_row, size_t right_row) const {
        for (const Key& key : keys_)
            if (!key_equal(key, left_row, right_row)) return false;
        return true;
    }

private:
    enum class Kind : uint8_t { Int32, Int64, Float64, Bytes, Display };
    struct Key {
        Kind kind;
        bool nullable;
        bool nulls_equal;
        const columnar::Array* left;
        const columnar::Array* right;
    };
    static bool key_equal(const Key& key, size_t l, size_t r);

    std::vector<Key> keys_;
};

}  // namespace vyk::sql
