/*
 * Maps columnar schemas to catalogue records and back, carrying each column's type as its name
 * string and passing the schema-level metadata through unchanged. On the way out, every type is
 * written by name. On the way back, readable_type looks each name up in a fixed table, and the
 * first unknown name fails the whole schema.
 */
#include "catalog/schema_conversion.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vyk {

namespace {

using columnar::TypeId;

// The type names that read back, compared byte for byte.
constexpr std::array<std::pair<std::string_view, TypeId>, 15> kReadableTypes = {{
    {"Boolean", TypeId::Boolean}, {"Int8", TypeId::Int8},       {"Int16", TypeId::Int16},
    {"Int32", TypeId::Int32},     {"Int64", TypeId::Int64},     {"UInt8", TypeId::UInt8},
    {"UInt16", TypeId::UInt16},   {"UInt32", TypeId::UInt32},   {"UInt64", TypeId::UInt64},
    {"Float32", TypeId::Float32}, {"Float64", TypeId::Float64}, {"Date32", TypeId::Date32},
    {"Date64", TypeId::Date64},   {"Binary", TypeId::Binary},   {"Utf8", TypeId::Utf8},
}};

// A linear scan of fifteen entries with exact byte comparison, so "int64" or "Int64 " is refused.
std::optional<TypeId> readable_type(std::string_view name) {
    for (const auto& [text, id] : kReadableTypes)
        if (text == name) return id;
    return std::nullopt;
}

}  // namespace

SchemaMetadata schema_to_metadata(const columnar::Schema& schema) {
    SchemaMetadata record;
    record.fields.reserve(schema.num_fields());
    for (const columnar::FieldRef& field : schema.fields())
        record.fields.push_back({field->name(), field->type().name(), field->nullable()});
    record.metadata = schema.metadata();
    return record;
}

Result<columnar::SchemaRef> metadata_to_schema(SchemaMetadata record) {
    std::vector<columnar::FieldRef> fields;
    fields.reserve(record.fields.size());
    for (FieldMetadata& field : record.fields) {
        const std::optional<TypeId> type = readable_type(field.data_type);
        if (!type) return fail(err::Schema{"Unsupported data type: " + field.data_type});
        // Moves the name out of the record, which is taken by value, so the caller's copy is
        // untouched.
        fields.push_back(columnar::make_field(std::move(field.name), *type, field.nullable));
    }
    return columnar::make_schema(std::move(fields), std::move(record.metadata));
}

}  // namespace vyk
