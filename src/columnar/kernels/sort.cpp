#include "columnar/kernels/sort.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/kernels/value_order.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

using RowOrder = std::function<int(uint32_t, uint32_t)>;

// Three-way order of two non-null rows of one array.
Result<RowOrder> value_order(const Array& a) {
    switch (a.type_id()) {
        case TypeId::Null:
            return RowOrder([](uint32_t, uint32_t) { return 0; });
        case TypeId::Boolean:
            return RowOrder([&a](uint32_t x, uint32_t y) { return compare_values<int>(a.bool_value(x), a.bool_value(y)); });
        case TypeId::Binary:
        case TypeId::Utf8:
            return RowOrder([&a](uint32_t x, uint32_t y) { return compare_bytes(a.binary_value(x), a.binary_value(y)); });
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

// One fixed-width key without a std::function per comparison: nulls are
// split off first, the values sorted directly.
template <class T>
ArrayRef sort_fixed(const SortColumn& key) {
    const Array& a = *key.values;
    const T* v = a.values<T>();
    std::vector<uint32_t> valid, nulls;
    valid.reserve(a.length() - a.null_count());
    for (uint32_t i = 0; i < a.length(); ++i) (a.is_null(i) ? nulls : valid).push_back(i);
    if (key.descending)
        std::sort(valid.begin(), valid.end(), [v](uint32_t x, uint32_t y) { return compare_values(v[y], v[x]) < 0; });
    else
        std::sort(valid.begin(), valid.end(), [v](uint32_t x, uint32_t y) { return compare_values(v[x], v[y]) < 0; });
    std::vector<uint32_t> rows;
    rows.reserve(a.length());
    if (key.nulls_first) rows.insert(rows.end(), nulls.begin(), nulls.end());
    rows.insert(rows.end(), valid.begin(), valid.end());
    if (!key.nulls_first) rows.insert(rows.end(), nulls.begin(), nulls.end());
    return indices_array(rows);
}

}  // namespace

Result<ArrayRef> sort_to_indices(const SortColumn& column) { return lexsort_to_indices({column}); }

Result<ArrayRef> lexsort_to_indices(const std::vector<SortColumn>& columns) {
    if (columns.empty()) return fail(invalid_argument("Sort requires at least one column"));
    size_t rows = columns[0].values->length();
    for (const auto& column : columns)
        if (column.values->length() != rows) return fail(compute_error("lexical sort columns have different row counts"));
    if (rows > std::numeric_limits<uint32_t>::max()) return fail(invalid_argument("too many rows to sort"));
    const Array& first = *columns[0].values;
    if (columns.size() == 1 && first.type().byte_width() > 0)
        return dispatch_fixed_width(first.type_id(), [&]<class T>() { return sort_fixed<T>(columns[0]); });
    std::vector<RowOrder> orders;
    for (const auto& column : columns) {
        VYK_ASSIGN(auto order, key_order(column));
        orders.push_back(std::move(order));
    }
    std::vector<uint32_t> permutation(rows);
    std::iota(permutation.begin(), permutation.end(), 0u);
    std::sort(permutation.begin(), permutation.end(), [&](uint32_t x, uint32_t y) {
        for (const auto& order : orders)
            if (int c = order(x, y)) return c < 0;
        return false;
    });
    return indices_array(permutation);
}

}  // namespace vyk::columnar
