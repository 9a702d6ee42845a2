// Small builders of test arrays and a row-by-row text view of an array.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "columnar/builder.hpp"
#include "columnar/kernels/display.hpp"

namespace vyk::columnar::testing {

// append_optional turns each nullopt into a null row. The DataType is given separately from T so
// one C++ type can back several column types.
template <class T>
ArrayRef primitive(DataType type, const std::vector<std::optional<T>>& values) {
    PrimitiveBuilder<T> builder(std::move(type));
    for (const auto& v : values) builder.append_optional(v);
    return builder.finish();
}

inline ArrayRef int32s(const std::vector<std::optional<int32_t>>& v) { return primitive<int32_t>(TypeId::Int32, v); }
inline ArrayRef int64s(const std::vector<std::optional<int64_t>>& v) { return primitive<int64_t>(TypeId::Int64, v); }
inline ArrayRef float64s(const std::vector<std::optional<double>>& v) { return primitive<double>(TypeId::Float64, v); }

inline ArrayRef bools(const std::vector<std::optional<bool>>& values) {
    BooleanBuilder builder;
    for (const auto& v : values) v ? builder.append(*v) : builder.append_null();
    return builder.finish();
}

// type defaults to Utf8 and may be set to Binary. Here finish yields a wrapper that is
// dereferenced to get the array.
inline ArrayRef strings(const std::vector<std::optional<std::string>>& values, DataType type = TypeId::Utf8) {
    BinaryBuilder builder(type);
    for (const auto& v : values) v ? builder.append(*v) : builder.append_null();
    return *builder.finish();
}

// Each row as format_value shows it, "null" for a null row.
inline std::vector<std::string> texts(const Array& array) {
    std::vector<std::string> out;
    // A null row is shown as "null" without calling format_value.
    for (size_t i = 0; i < array.length(); ++i) out.push_back(array.is_null(i) ? "null" : format_value(array, i));
    return out;
}

using Texts = std::vector<std::string>;

// The Arrow message of a failed result.
template <class T>
std::string error_text(const Result<T>& result) {
    if (result) return "<no error>";
    // An error that is not the Arrow variant falls back to its full display text.
    const auto* arrow = result.error().template as<err::Arrow>();
    return arrow ? arrow->source.message : result.error().display();
}

}  // namespace vyk::columnar::testing
