/*
 * Rebuilds the key under which INSERT stored a row, from the row's first column. Integers and
 * doubles become the little-endian bytes of their unsigned bit pattern, text keeps its bytes, and
 * a boolean becomes one byte. keys_follow_first_column checks a whole batch against the hashes of
 * the keys the rows are actually stored under.
 */
#include "storage/stored_row_keys.hpp"

#include <bit>
#include <limits>

#include "storage/key_hash_set.hpp"
#include "util/little_endian.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

template <std::unsigned_integral T>
std::string key_of(T value) {
    std::string key;
    append_le(key, value);
    return key;
}

}  // namespace

std::optional<std::string> stored_row_key(const Array& column, size_t row) {
    if (column.is_null(row)) return std::nullopt;
    switch (column.type().id()) {
        case TypeId::Int32: return key_of(static_cast<uint32_t>(column.value<int32_t>(row)));
        case TypeId::Int64: {
            const int64_t v = column.value<int64_t>(row);
            // An Int64 that fits Int32 takes the four-byte Int32 key, so 7 read back as Int64
            // matches the key of the Int32 literal 7, and -1 goes through int32_t to 0xFFFFFFFF.
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                return key_of(static_cast<uint32_t>(static_cast<int32_t>(v)));
            return key_of(static_cast<uint64_t>(v));
        }
        case TypeId::Float64: return key_of(std::bit_cast<uint64_t>(column.value<double>(row)));
        case TypeId::Utf8: return std::string(column.binary_value(row));
        case TypeId::Boolean: return std::string(1, column.bool_value(row) ? '\1' : '\0');
        default: return std::nullopt;
    }
}

bool keys_follow_first_column(const RecordBatch& rows, std::span<const uint64_t> key_hashes) {
    // A count mismatch fails rather than checking only a prefix of the rows. Rows without columns
    // can give no key.
    if (rows.num_rows() != key_hashes.size()) return false;
    if (rows.num_rows() == 0) return true;
    if (rows.num_columns() == 0) return false;
    const Array& first = *rows.column(0);
    for (size_t row = 0; row < key_hashes.size(); ++row) {
        const std::optional<std::string> key = stored_row_key(first, row);
        // A NULL or keyless first value leaves that row's key unknown, so the whole batch is
        // judged as not following.
        if (!key || KeyHashSet::hash(*key) != key_hashes[row]) return false;
    }
    return true;
}

}  // namespace vyk::sql
