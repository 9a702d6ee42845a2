// A record batch holding every supported type with nulls and edge values,
// and a type-and-value description of batches in JSON that an independent
// Arrow reader can check against (the interop test's node script).
#pragma once

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "array_helpers.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::columnar::testing {

// all_types_batch looks up fields 15, 16 and 19 by index, so adding or moving a field here means
// updating those indexes. The id field is non-nullable and carries its own metadata. The schema
// metadata holds a JSON text value and non-ASCII text.
inline SchemaRef all_types_schema() {
    auto struct_type = DataType::struct_of({make_field("a", TypeId::Int32), make_field("b", TypeId::Utf8)});
    return make_schema(
        {make_field("id", TypeId::Int64, false, {{"role", "key"}}), make_field("nothing", TypeId::Null),
         make_field("flag", TypeId::Boolean), make_field("i8", TypeId::Int8), make_field("i16", TypeId::Int16),
         make_field("i32", TypeId::Int32), make_field("i64", TypeId::Int64), make_field("u8", TypeId::UInt8),
         make_field("u16", TypeId::UInt16), make_field("u32", TypeId::UInt32), make_field("u64", TypeId::UInt64),
         make_field("f32", TypeId::Float32), make_field("f64", TypeId::Float64), make_field("d32", TypeId::Date32),
         make_field("d64", TypeId::Date64), make_field("ts_us", DataType::timestamp(TimeUnit::Microsecond)),
         make_field("ts_s_utc", DataType::timestamp(TimeUnit::Second, "UTC")), make_field("bin", TypeId::Binary),
         make_field("text", TypeId::Utf8), make_field("pair", struct_type)},
        {{"vyk_table_policy", "{\"tier\":\"hot\"}"}, {"note", "héllo"}});
}

template <class T>
ArrayRef extremes(TypeId id) {
    // Each integer type gets four rows: its minimum, a null, its maximum and 1. This keeps row 1
    // null, matching the rest of the fixture.
    return primitive<T>(id, {std::numeric_limits<T>::min(), std::nullopt, std::numeric_limits<T>::max(), T(1)});
}

// Four rows; row 1 is null wherever the field allows it.
inline RecordBatchRef all_types_batch() {
    auto schema = all_types_schema();
    constexpr auto kNull = std::nullopt;
    double inf = std::numeric_limits<double>::infinity();
    BufferBuilder struct_validity;
    struct_validity.resize(1);
    // 0b1101 sets bits 0, 2 and 3, so only struct row 1 is null. Row 2 has a null a child and row
    // 3 a null b child under valid struct rows, which covers nulls at both levels.
    struct_validity.data()[0] = 0b1101;
    auto pair = *make_struct_array(schema->field(19)->type(), {int32s({1, 2, 3, kNull}), strings({"x", "y", kNull, "w"})},
                                   struct_validity.finish());
    // Columns must follow the schema's field order, because RecordBatch::make checks types by
    // index. The id column has no null, since its field is non-nullable.
    std::vector<ArrayRef> columns = {
        int64s({1, 2, 3, 4}),
        make_null_array(TypeId::Null, 4),
        bools({true, kNull, false, true}),
        extremes<int8_t>(TypeId::Int8),
        extremes<int16_t>(TypeId::Int16),
        extremes<int32_t>(TypeId::Int32),
        extremes<int64_t>(TypeId::Int64),
        extremes<uint8_t>(TypeId::UInt8),
        extremes<uint16_t>(TypeId::UInt16),
        extremes<uint32_t>(TypeId::UInt32),
        extremes<uint64_t>(TypeId::UInt64),
        primitive<float>(TypeId::Float32, {1.5f, kNull, -0.0f, 3.4e38f}),
        float64s({std::nan(""), kNull, -inf, 0.1}),
        primitive<int32_t>(TypeId::Date32, {0, kNull, 19723, -1}),
        primitive<int64_t>(TypeId::Date64, {0, kNull, 1704067200000, -86400000}),
        primitive<int64_t>(schema->field(15)->type(), {-1, kNull, 1700000000123456, 0}),
        primitive<int64_t>(schema->field(16)->type(), {0, kNull, 1700000000, -1}),
        strings({std::string("\0\xff", 2), kNull, "", "abc"}, TypeId::Binary),
        strings({"héllo", kNull, "", "日本"}),
        pair,
    };
    return *RecordBatch::make(schema, std::move(columns));
}

// The JSON description of a field's type: the format's type id and its
// parameters (bit width and sign, float precision, date or time unit, zone,
// children), as an independent reader reports them.
inline nlohmann::json describe_type(const DataType& type);

// Reports name, nullability, type and metadata, so two descriptions match only when all four
// agree.
inline nlohmann::json describe_field(const Field& field) {
    return {{"name", field.name()}, {"nullable", field.nullable()}, {"type", describe_type(field.type())},
            {"metadata", field.metadata()}};
}

// Each case returns a type id and the parameters that the independent reader reports for that
// type. Of the types the fixture uses, only the eight integer types reach default, where they are
// told apart by bit width and sign.
inline nlohmann::json describe_type(const DataType& type) {
    switch (type.id()) {
        case TypeId::Null: return {{"id", 1}};
        case TypeId::Boolean: return {{"id", 6}};
        case TypeId::Binary: return {{"id", 4}};
        case TypeId::Utf8: return {{"id", 5}};
        case TypeId::Float32: return {{"id", 3}, {"precision", 1}};
        case TypeId::Float64: return {{"id", 3}, {"precision", 2}};
        case TypeId::Date32: return {{"id", 8}, {"unit", 0}};
        case TypeId::Date64: return {{"id", 8}, {"unit", 1}};
        case TypeId::Timestamp:
            // A missing zone becomes JSON null rather than an empty string.
            return {{"id", 10}, {"unit", int(type.unit())}, {"timezone", type.zone() ? nlohmann::json(*type.zone()) : nullptr}};
        case TypeId::Struct: {
            nlohmann::json children = nlohmann::json::array();
            for (const auto& f : type.fields()) children.push_back(describe_field(*f));
            return {{"id", 13}, {"children", children}};
        }
        default:
            return {{"id", 2}, {"bitWidth", int(type.byte_width() * 8)}, {"isSigned", type.is_signed_integer()}};
    }
}

// One value: null; a boolean; integers, dates and timestamps as decimal
// text of their stored number; floats as JSON numbers ("NaN", "inf",
// "-inf" as text); Utf8 as text; Binary as hex; structs as objects.
inline nlohmann::json describe_value(const Array& array, size_t i) {
    // Nulls are handled first, so the stored bytes under a null slot are never described.
    if (array.is_null(i)) return nullptr;
    const DataType& type = array.type();
    switch (type.id()) {
        case TypeId::Boolean: return array.bool_value(i);
        case TypeId::Utf8: return std::string(array.binary_value(i));
        case TypeId::Binary: return format_value(array, i);
        case TypeId::Float32:
        case TypeId::Float64: {
            // Float32 is widened to double so both widths share one path. NaN and the infinities
            // go out as text because JSON numbers cannot hold them.
            double v = type.id() == TypeId::Float32 ? array.value<float>(i) : array.value<double>(i);
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
            return v;
        }
        // Dates and timestamps go out as decimal strings. This keeps 64-bit values exact for a
        // reader whose JSON numbers are doubles.
        case TypeId::Date32: return std::to_string(array.value<int32_t>(i));
        case TypeId::Date64:
        case TypeId::Timestamp: return std::to_string(array.value<int64_t>(i));
        case TypeId::Struct: {
            nlohmann::json row = nlohmann::json::object();
            // Row i is read from each child at the same index. Null struct rows already returned
            // above, so child values under them are never described.
            for (size_t c = 0; c < array.children().size(); ++c)
                row[type.fields()[c]->name()] = describe_value(*array.child(c), i);
            return row;
        }
        default: return format_value(array, i);
    }
}

// Builds {"schema": {fields, metadata}, "batches": [{rows, columns}]}, where each column is the
// list of its described values in row order. Comparing two such documents checks types,
// nullability, metadata and every value at once.
inline nlohmann::json describe_batches(const Schema& schema, const std::vector<RecordBatchRef>& batches) {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& f : schema.fields()) fields.push_back(describe_field(*f));
    nlohmann::json out = {{"schema", {{"fields", fields}, {"metadata", schema.metadata()}}},
                          {"batches", nlohmann::json::array()}};
    for (const auto& batch : batches) {
        nlohmann::json columns = nlohmann::json::array();
        for (const auto& column : batch->columns()) {
            nlohmann::json values = nlohmann::json::array();
            for (size_t i = 0; i < column->length(); ++i) values.push_back(describe_value(*column, i));
            columns.push_back(values);
        }
        out["batches"].push_back({{"rows", batch->num_rows()}, {"columns", columns}});
    }
    return out;
}

}  // namespace vyk::columnar::testing
