/*
 * Computes the row order of one or more sort keys as a UInt32 array of row positions.
 * lexsort_to_indices checks the keys first. A single fixed-width, non-Boolean key goes to
 * sort_fixed_key, which sorts (key value, row) pairs directly. Every other case builds one
 * KeyOrder per column through key_order and make_order, then sorts a vector of row positions,
 * asking each key in turn until one tells the rows apart. An optional limit keeps only the first
 * rows of the order by using a partial sort.
 */
#include "columnar/kernels/sort.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

#include "columnar/error.hpp"
#include "columnar/kernels/value_order.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

// The first 8 bytes of each value, big-endian and zero-padded: unequal
// prefixes order two values as their bytes do, so most comparisons of a
// byte sort touch only this dense vector.
std::vector<uint64_t> byte_prefixes(const Array& a) {
    std::vector<uint64_t> prefixes(a.length());
    for (size_t i = 0; i < a.length(); ++i) {
        auto value = a.binary_value(i);
        uint64_t prefix = 0;
        // Bytes 1 and 2 give 0x0102000000000000; values shorter than 8 bytes are padded with
        // zeros, so equal prefixes do not mean equal values, and compare then falls back to the
        // full bytes.
        for (size_t k = 0; k < 8; ++k) prefix = prefix << 8 | (k < value.size() ? uint8_t(value[k]) : 0);
        prefixes[i] = prefix;
    }
    return prefixes;
}

// Three-way comparisons of two non-null rows, one struct per kind of values.
template <class T>
struct FixedValues {
    const T* v;
    int compare(uint32_t x, uint32_t y) const { return compare_values(v[x], v[y]); }
};
struct BoolValues {
    const Array* a;
    // Booleans compare as ints, so false sorts before true.
    int compare(uint32_t x, uint32_t y) const { return compare_values<int>(a->bool_value(x), a->bool_value(y)); }
};
struct ByteValues {
    const Array* a;
    std::vector<uint64_t> prefixes;
    int compare(uint32_t x, uint32_t y) const {
        uint64_t px = prefixes[x], py = prefixes[y];
        if (px != py) return px < py ? -1 : 1;
        return compare_bytes(a->binary_value(x), a->binary_value(y));
    }
};
struct NullValues {
    // A Null key has no values, so it never tells two rows apart.
    int compare(uint32_t, uint32_t) const { return 0; }
};

// The full order of one key: nulls placed as asked, values in the key's
// direction. The type, direction and null handling are fixed per instance.
class KeyOrder {
public:
    virtual ~KeyOrder() = default;
    virtual int compare(uint32_t x, uint32_t y) const = 0;
};

// The null check and the direction are template parameters, so each instance compiles only the
// branches its key needs.
template <class Values, bool kHasNulls, bool kDescending>
class TypedKeyOrder final : public KeyOrder {
public:
    TypedKeyOrder(Values values, const Array* a, bool nulls_first)
        : values_(std::move(values)), a_(a), null_sign_(nulls_first ? -1 : 1) {}
    int compare(uint32_t x, uint32_t y) const override {
        if constexpr (kHasNulls) {
            bool nx = a_->is_null(x), ny = a_->is_null(y);
            // Nulls are placed before the direction applies, so descending order does not move
            // them: with nulls_first false, a null x against a value y returns 1 and x sorts after
            // y.
            if (nx || ny) return nx == ny ? 0 : (nx ? null_sign_ : -null_sign_);
        }
        return kDescending ? values_.compare(y, x) : values_.compare(x, y);
    }

private:
    Values values_;
    const Array* a_;
    int null_sign_;
};

template <class Values>
std::unique_ptr<KeyOrder> make_order(Values values, const SortColumn& key) {
    const Array* a = key.values.get();
    // The null check is compiled in only when this array has nulls.
    bool nulls = a->null_count() > 0;
    if (nulls && key.descending)
        return std::make_unique<TypedKeyOrder<Values, true, true>>(std::move(values), a, key.nulls_first);
    if (nulls) return std::make_unique<TypedKeyOrder<Values, true, false>>(std::move(values), a, key.nulls_first);
    if (key.descending)
        return std::make_unique<TypedKeyOrder<Values, false, true>>(std::move(values), a, key.nulls_first);
    return std::make_unique<TypedKeyOrder<Values, false, false>>(std::move(values), a, key.nulls_first);
}

Result<std::unique_ptr<KeyOrder>> key_order(const SortColumn& key) {
    const Array& a = *key.values;
    switch (a.type_id()) {
        case TypeId::Null: return make_order(NullValues{}, key);
        case TypeId::Boolean: return make_order(BoolValues{&a}, key);
        case TypeId::Binary:
        case TypeId::Utf8: return make_order(ByteValues{&a, byte_prefixes(a)}, key);
        // Struct keys fail here, before any sorting starts.
        case TypeId::Struct: return fail(compute_error("Sort not supported for data type " + a.type().name()));
        default:
            return dispatch_fixed_width(a.type_id(), [&]<class T>() {
                return make_order(FixedValues<T>{a.values<T>()}, key);
            });
    }
}

// Puts the first `limit` entries of the order in front, sorted, and drops
// the rest; with no limit below the size, sorts all.
template <class Entry, class Less>
void order_prefix(std::vector<Entry>& entries, size_t limit, Less less) {
    // Neither std::sort nor std::partial_sort keeps the input order of equal entries.
    if (limit < entries.size()) {
        // partial_sort orders only the first limit entries and resize drops the rest: a limit of 3
        // over 10 entries leaves 3 sorted entries.
        std::partial_sort(entries.begin(), entries.begin() + limit, entries.end(), less);
        entries.resize(limit);
    } else {
        std::sort(entries.begin(), entries.end(), less);
    }
}

// One fixed-width key: (value, row) pairs of the non-null rows sorted by
// value, the null rows placed before or after them.
template <class T>
std::vector<uint32_t> sort_fixed_key(const SortColumn& key, size_t limit) {
    const Array& a = *key.values;
    const T* v = a.values<T>();
    auto order_value = [](T x) {
        if constexpr (std::is_floating_point_v<T>) return total_order_key(x);
        else return x;
    };
    using Entry = std::pair<decltype(order_value(T{})), uint32_t>;
    std::vector<uint32_t> nulls;
    std::vector<Entry> valid;
    valid.reserve(a.length() - a.null_count());
    if (a.null_count() == 0) {
        for (uint32_t i = 0; i < a.length(); ++i) valid.emplace_back(order_value(v[i]), i);
    } else {
        for (uint32_t i = 0; i < a.length(); ++i) {
            // Null rows are collected in ascending row order and are never sorted.
            if (a.is_null(i)) nulls.push_back(i);
            else valid.emplace_back(order_value(v[i]), i);
        }
    }
    std::vector<uint32_t> rows;
    rows.reserve(std::min(limit, a.length()));
    // With nulls first, nulls fill the front up to the limit: a limit of 2 with 3 null rows gives
    // the first two null rows and leaves wanted at 0.
    if (key.nulls_first) rows.insert(rows.end(), nulls.begin(), nulls.begin() + std::min(limit, nulls.size()));
    size_t wanted = limit - rows.size();
    if (wanted > 0) {
        if (key.descending)
            order_prefix(valid, wanted, [](const Entry& x, const Entry& y) { return x.first > y.first; });
        else
            order_prefix(valid, wanted, [](const Entry& x, const Entry& y) { return x.first < y.first; });
        // After order_prefix, valid holds at most wanted entries, and fewer when there are fewer
        // non-null rows.
        for (size_t k = 0; k < valid.size() && k < wanted; ++k) rows.push_back(valid[k].second);
    }
    if (!key.nulls_first)
        for (size_t k = 0; k < nulls.size() && rows.size() < limit; ++k) rows.push_back(nulls[k]);
    return rows;
}

ArrayRef indices_array(const std::vector<uint32_t>& rows) {
    BufferBuilder values(rows.size() * sizeof(uint32_t));
    values.append(rows.data(), rows.size() * sizeof(uint32_t));
    return Array::make(TypeId::UInt32, rows.size(), nullptr, {values.finish()});
}

}  // namespace

Result<ArrayRef> sort_to_indices(const SortColumn& column) { return lexsort_to_indices({column}); }

Result<ArrayRef> lexsort_to_indices(const std::vector<SortColumn>& columns, std::optional<size_t> limit) {
    if (columns.empty()) return fail(invalid_argument("Sort requires at least one column"));
    size_t n = columns[0].values->length();
    for (const auto& column : columns)
        if (column.values->length() != n) return fail(compute_error("lexical sort columns have different row counts"));
    // Positions are uint32, so longer inputs are refused.
    if (n > std::numeric_limits<uint32_t>::max()) return fail(invalid_argument("too many rows to sort"));
    // A limit above n is clamped to n; a limit of 0 gives an empty result.
    size_t wanted = std::min(limit.value_or(n), n);
    const Array& first = *columns[0].values;
    // Boolean is excluded because its values are bits, with no typed value per row to pair with.
    if (columns.size() == 1 && first.type().byte_width() > 0 && first.type_id() != TypeId::Boolean)
        return indices_array(
            dispatch_fixed_width(first.type_id(), [&]<class T>() { return sort_fixed_key<T>(columns[0], wanted); }));

    std::vector<std::unique_ptr<KeyOrder>> orders;
    for (const auto& column : columns) {
        VYK_ASSIGN(auto order, key_order(column));
        orders.push_back(std::move(order));
    }
    std::vector<uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    if (orders.size() == 1) {
        const KeyOrder& order = *orders[0];
        order_prefix(rows, wanted, [&](uint32_t x, uint32_t y) { return order.compare(x, y) < 0; });
    } else {
        order_prefix(rows, wanted, [&](uint32_t x, uint32_t y) {
            for (const auto& order : orders)
                if (int c = order->compare(x, y)) return c < 0;
            return false;
        });
    }
    return indices_array(rows);
}

}  // namespace vyk::columnar
