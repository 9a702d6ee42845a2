/*
 * Turns key columns into one 64-bit hash per row and compares rows of key columns, for the hash
 * join and the hash aggregate. hash_arrays fills the output with the seed, then folds each key
 * column in turn through fold_column_hash, which picks the column's type once and runs a per-row
 * loop. key_columns and key_validity pick out the key columns and the rows whose keys hold no
 * NULL. KeyEquality::make fixes each key's comparison kind and nullability once, so equal only
 * branches on stored fields per row.
 */
#include "query/executor/hash_utils.hpp"

#include <bit>
#include <cstring>

#include "columnar/buffer.hpp"
#include "columnar/kernels/display.hpp"
#include "columnar/kernels/validity.hpp"
#include "columnar/kernels/value_order.hpp"
#include "util/seeded_hash.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
// The value hash of every row of a column whose type is not hashed by value.
constexpr uint64_t kUnhashedTypeValue = 0x51ED270B27A1E3D5ULL;

// From h = 0 the shift terms vanish and the result is v + kGolden, wrapping; for later columns the
// shifted h enters too, so the hash depends on the order of the key columns.
inline uint64_t fold(uint64_t h, uint64_t v) { return h ^ (v + kGolden + (h << 6) + (h >> 2)); }

// Folds the value hash of every row into `h`, resolving the type once.
template <class ValueHash>
void fold_column(const Array& a, uint64_t* h, ValueHash value_hash) {
    size_t n = a.length();
    if (a.null_count() == 0) {
        for (size_t i = 0; i < n; ++i) h[i] = fold(h[i], value_hash(i));
    } else {
        for (size_t i = 0; i < n; ++i) h[i] = fold(h[i], a.is_null(i) ? 0 : value_hash(i));
    }
}

void fold_column_hash(const Array& a, const SeededHash& hasher, uint64_t* h) {
    switch (a.type_id()) {
        case TypeId::Int32: {
            const int32_t* v = a.values<int32_t>();
            // The cast keeps the two's-complement bits, so a negative value hashes by its bit
            // pattern.
            fold_column(a, h, [&](size_t i) { return hasher.word32(static_cast<uint32_t>(v[i])); });
            break;
        }
        case TypeId::Int64: {
            const int64_t* v = a.values<int64_t>();
            fold_column(a, h, [&](size_t i) { return hasher.word(static_cast<uint64_t>(v[i])); });
            break;
        }
        case TypeId::Float64: {
            const double* v = a.values<double>();
            // Every NaN is one value: all hash as its total-order key does.
            fold_column(a, h, [&](size_t i) { return hasher.word(static_cast<uint64_t>(total_order_key(v[i]))); });
            break;
        }
        case TypeId::Utf8:
            // Binary is not listed here, so it takes the default constant, and Binary keys are
            // told apart only by KeyEquality's byte comparison.
            fold_column(a, h, [&](size_t i) { return hasher.bytes(a.binary_value(i)); });
            break;
        default:
            for (size_t i = 0; i < a.length(); ++i) h[i] = fold(h[i], kUnhashedTypeValue);
            break;
    }
}

}  // namespace

ArrayRef hash_arrays(const std::vector<ArrayRef>& keys, size_t rows, uint64_t seed) {
    BufferBuilder out;
    // The buffer starts uninitialized, so the next loop must set every row to the seed before any
    // fold.
    out.resize_uninitialized(rows * sizeof(uint64_t));
    uint64_t* h = reinterpret_cast<uint64_t*>(out.data());
    for (size_t i = 0; i < rows; ++i) h[i] = seed;
    SeededHash hasher(seed);
    for (const auto& key : keys) fold_column_hash(*key, hasher, h);
    // No validity buffer: every row has a hash, a null key having folded in 0.
    return Array::make(TypeId::UInt64, rows, nullptr, {out.finish()});
}

Result<std::vector<ArrayRef>> key_columns(const RecordBatch& batch, const std::vector<size_t>& positions) {
    std::vector<ArrayRef> out;
    out.reserve(positions.size());
    for (size_t p : positions) {
        // Fails on the first position at or past the column count, before any column is read.
        if (p >= batch.num_columns())
            return fail(err::SqlExecution{"key column " + std::to_string(p) + " out of range (" +
                                              std::to_string(batch.num_columns()) + ")",
                                          "hash_key_columns"});
        out.push_back(batch.column(p));
    }
    return out;
}

BufferRef key_validity(const std::vector<ArrayRef>& keys, size_t rows) {
    BufferBuilder bits;
    bool any_null = false;
    for (const auto& key : keys) {
        BufferRef column = copy_validity(*key);
        // A key column for which copy_validity gives no buffer leaves the bits as they are.
        if (!column) continue;
        if (!any_null) {
            bits.resize(bitmap_bytes(rows));
            // The first bitmap is copied whole and each later one is ANDed byte by byte, so for 3
            // rows the bitmaps 101 and 011 (row 0 at the right) leave 001: only row 0 is keyed.
            std::memcpy(bits.data(), column->data(), bits.size());
            any_null = true;
            continue;
        }
        for (size_t i = 0; i < bits.size(); ++i) bits.data()[i] &= column->data()[i];
    }
    // Null when no key column gave a bitmap, which JoinHashTable reads as every row keyed.
    return any_null ? bits.finish() : nullptr;
}

Result<ArrayRef> hash_key_columns(const RecordBatch& batch, const std::vector<size_t>& columns, uint64_t seed) {
    VYK_ASSIGN(auto keys, key_columns(batch, columns));
    return hash_arrays(keys, batch.num_rows(), seed);
}

Result<KeyEquality> KeyEquality::make(const std::vector<ArrayRef>& left, const std::vector<ArrayRef>& right,
                                      Nulls nulls) {
    KeyEquality eq;
    for (size_t k = 0; k < left.size(); ++k) {
        const Array& l = *left[k];
        const Array& r = *right[k];
        if (!(l.type() == r.type()))
            return fail(err::TypeMismatch{l.type().name(), r.type().name()});
        Kind kind = Kind::Display;
        switch (l.type_id()) {
            case TypeId::Int32: kind = Kind::Int32; break;
            case TypeId::Int64: kind = Kind::Int64; break;
            case TypeId::Float64: kind = Kind::Float64; break;
            case TypeId::Utf8:
            case TypeId::Binary: kind = Kind::Bytes; break;
            default: break;
        }
        // nullable is false when neither column holds a null, so key_equal then skips both is_null
        // calls.
        eq.keys_.push_back({kind, l.null_count() > 0 || r.null_count() > 0, nulls == Nulls::Equal, &l, &r});
    }
    return eq;
}

bool KeyEquality::key_equal(const Key& key, size_t l, size_t r) {
    const Array& a = *key.left;
    const Array& b = *key.right;
    if (key.nullable) {
        bool na = a.is_null(l), nb = b.is_null(r);
        // With Nulls::NeverEqual two nulls give true && false, so a row with a null key equals no
        // row; with Nulls::Equal only both-null counts as equal.
        if (na || nb) return na == nb && key.nulls_equal;
    }
    switch (key.kind) {
        case Kind::Int32: return a.value<int32_t>(l) == b.value<int32_t>(r);
        case Kind::Int64: return a.value<int64_t>(l) == b.value<int64_t>(r);
        // compare_values returning 0 makes NaN equal NaN, unlike ==.
        case Kind::Float64: return compare_values(a.value<double>(l), b.value<double>(r)) == 0;
        case Kind::Bytes: return a.binary_value(l) == b.binary_value(r);
        case Kind::Display: return format_value(a, l) == format_value(b, r);
    }
    return false;
}

}  // namespace vyk::sql
