#include "columnar/kernels/sort.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "columnar/error.hpp"
#include "columnar/kernels/value_order.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

using RowOrder = std::function<int(uint32_t, uint32_t)>;

// The first 8 bytes of each value, big-endian and zero-padded: unequal
// prefixes order two values as their bytes do, so most comparisons of a
// byte sort touch only this dense vector.
std::vector<uint64_t> byte_prefixes(const Array& a) {
    std::vector<uint64_t> prefixes(a.length());
    for (size_t i = 0; i < a.length(); ++i) {
        auto value = a.binary_value(i);
        uint64_t prefix = 0;
        for (size_t k = 0; k < 8; ++k) prefix = prefix << 8 | (k < value.size() ? uint8_t(value[k]) : 0);
        prefixes[i] = prefix;
    }
    return prefixes;
}

// Three-way order of two non-null rows of one array.
Result<RowOrder> value_order(const Array& a) {
    switch (a.type_id()) {
        case TypeId::Null:
            return RowOrder([](uint32_t, uint32_t) { return 0; });
        case TypeId::Boolean:
            return RowOrder([&a](uint32_t x, uint32_t y) { return compare_values<int>(a.bool_value(x), a.bool_value(y)); });
        case TypeId::Binary:
        case TypeId::Utf8: {
            auto prefixes = std::make_shared<std::vector<uint64_t>>(byte_prefixes(a));
            return RowOrder([&a, prefixes](uint32_t x, uint32_t y) {
                uint64_t px = (*prefixes)[x], py = (*prefixes)[y];
                if (px != py) return px < py ? -1 : 1;
                return compare_bytes(a.binary_value(x), a.binary_value(y));
            });
        }
        case TypeId::Struct:
            return fail(compute_error("Sort not supported for data type " + a.type().name()));
        default:
            return dispatch_fixed_width(a.type_id(), [&]<class T>() {
                const T* v = a.values<T>();
                return RowOrder([v](uint32_t x, uint32_t y) { return compare_values(v[x], v[y]); });
            });
    }
}

// Full order of one key: nulls placed as asked, values in the key's direction.
Result<RowOrder> key_order(const SortColumn& key) {
    VYK_ASSIGN(RowOrder order, value_order(*key.values));
    const Array* a = key.values.get();
    if (a->null_count() == 0) {
        if (!key.descending) return order;
        return RowOrder([order](uint32_t x, uint32_t y) { return order(y, x); });
    }
    int null_sign = key.nulls_first ? -1 : 1;
    bool descending = key.descending;
    return RowOrder([order, a, null_sign, descending](uint32_t x, uint32_t y) {
        bool nx = a->is_null(x), ny = a->is_null(y);
        if (nx || ny) return nx == ny ? 0 : (nx ? null_sign : -null_sign);
        return descending ? order(y, x) : order(x, y);
    });
}

ArrayRef indices_array(const std::vector<uint32_t>& rows) {
    BufferBuilder values(rows.size() * sizeof(uint32_t));
    values.append(rows.data(), rows.size() * sizeof(uint32_t));
    return Array::make(TypeId::UInt32, rows.size(), nullptr, {values.finish()});
}

// Sorts the non-null rows of one key as entries made by `entry(row)`,
// ordered by `less` and turned back into rows by `row_of`, and places the
// null rows before or after them as the key asks.
template <class MakeEntry, class Less, class RowOf>
std::vector<uint32_t> sort_valid_rows(const SortColumn& key, MakeEntry entry, Less less, RowOf row_of) {
    const Array& a = *key.values;
    using Entry = decltype(entry(uint32_t{}));
    std::vector<Entry> valid;
    std::vector<uint32_t> nulls;
    valid.reserve(a.length() - a.null_count());
    for (uint32_t i = 0; i < a.length(); ++i) {
        if (a.is_null(i))
            nulls.push_back(i);
        else
            valid.push_back(entry(i));
    }
    if (key.descending)
        std::sort(valid.begin(), valid.end(), [&less](const Entry& x, const Entry& y) { return less(y, x); });
    else
        std::sort(valid.begin(), valid.end(), less);
    std::vector<uint32_t> rows;
    rows.reserve(a.length());
    if (key.nulls_first) rows.insert(rows.end(), nulls.begin(), nulls.end());
    for (const Entry& e : valid) rows.push_back(row_of(e));
    if (!key.nulls_first) rows.insert(rows.end(), nulls.begin(), nulls.end());
    return rows;
}

// One fixed-width key, compared directly without a std::function.
template <class T>
std::vector<uint32_t> sort_fixed(const SortColumn& key) {
    const T* v = key.values->values<T>();
    return sort_valid_rows(
        key, [](uint32_t row) { return row; },
        [v](uint32_t x, uint32_t y) { return compare_values(v[x], v[y]) < 0; }, [](uint32_t row) { return row; });
}

// One Binary or Utf8 key: (prefix, row) pairs, the bytes read only when
// prefixes tie.
std::vector<uint32_t> sort_bytes(const SortColumn& key) {
    const Array& a = *key.values;
    std::vector<uint64_t> prefixes = byte_prefixes(a);
    using Entry = std::pair<uint64_t, uint32_t>;
    return sort_valid_rows(
        key, [&prefixes](uint32_t row) { return Entry(prefixes[row], row); },
        [&a](const Entry& x, const Entry& y) {
            if (x.first != y.first) return x.first < y.first;
            return compare_bytes(a.binary_value(x.second), a.binary_value(y.second)) < 0;
        },
        [](const Entry& e) { return e.second; });
}

// The permutation by one key: the direct paths for fixed-width and byte
// keys, a comparator sort for the others.
Result<std::vector<uint32_t>> sort_one_key(const SortColumn& key) {
    const Array& a = *key.values;
    if (a.type().byte_width() > 0)
        return dispatch_fixed_width(a.type_id(), [&]<class T>() { return sort_fixed<T>(key); });
    if (a.type().is_binary_like()) return sort_bytes(key);
    VYK_ASSIGN(RowOrder order, key_order(key));
    std::vector<uint32_t> rows(a.length());
    std::iota(rows.begin(), rows.end(), 0u);
    std::sort(rows.begin(), rows.end(), [&](uint32_t x, uint32_t y) { return order(x, y) < 0; });
    return rows;
}

}  // namespace

Result<ArrayRef> sort_to_indices(const SortColumn& column) { return lexsort_to_indices({column}); }

Result<ArrayRef> lexsort_to_indices(const std::vector<SortColumn>& columns) {
    if (columns.empty()) return fail(invalid_argument("Sort requires at least one column"));
    size_t n = columns[0].values->length();
    for (const auto& column : columns)
        if (column.values->length() != n) return fail(compute_error("lexical sort columns have different row counts"));
    if (n > std::numeric_limits<uint32_t>::max()) return fail(invalid_argument("too many rows to sort"));
    // Sort by the first key, then each run of rows equal in it by the rest.
    VYK_ASSIGN(auto rows, sort_one_key(columns[0]));
    if (columns.size() > 1) {
        VYK_ASSIGN(RowOrder first, key_order(columns[0]));
        std::vector<RowOrder> rest;
        for (size_t k = 1; k < columns.size(); ++k) {
            VYK_ASSIGN(auto order, key_order(columns[k]));
            rest.push_back(std::move(order));
        }
        auto less = [&](uint32_t x, uint32_t y) {
            for (const auto& order : rest)
                if (int c = order(x, y)) return c < 0;
            return false;
        };
        for (size_t begin = 0; begin < n;) {
            size_t end = begin + 1;
            while (end < n && first(rows[begin], rows[end]) == 0) ++end;
            if (end - begin > 1) std::sort(rows.begin() + begin, rows.begin() + end, less);
            begin = end;
        }
    }
    return indices_array(rows);
}

}  // namespace vyk::columnar
