// Data types, fields and schemas of the columnar layer.
//
// A DataType is a small value: its id, plus a time unit and optional zone for
// Timestamp and the child fields for Struct. Fields and schemas are immutable
// once built and shared by reference count. `name()` gives the display name
// used in catalogue records and error messages ("Int64", "Utf8",
// "Timestamp(Microsecond, None)").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyk::columnar {

enum class TypeId : uint8_t {
    Null, Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64,
    Float32, Float64, Date32, Date64, Binary, Utf8, Timestamp, Struct,
};

enum class TimeUnit : uint8_t { Second, Millisecond, Microsecond, Nanosecond };

class Field;
using FieldRef = std::shared_ptr<const Field>;
using Metadata = std::map<std::string, std::string>;

class DataType {
public:
    DataType(TypeId id = TypeId::Null) : id_(id) {}  // NOLINT: a plain id converts
    static DataType timestamp(TimeUnit unit, std::optional<std::string> zone = std::nullopt);
    static DataType struct_of(std::vector<FieldRef> fields);

    TypeId id() const { return id_; }
    TimeUnit unit() const { return unit_; }
    const std::optional<std::string>& zone() const { return zone_; }
    const std::vector<FieldRef>& fields() const { return fields_; }

    // Bytes per value of a fixed-width type; 0 for the others.
    size_t byte_width() const;
    bool is_integer() const;
    bool is_signed_integer() const;
    bool is_floating() const { return id_ == TypeId::Float32 || id_ == TypeId::Float64; }
    bool is_binary_like() const { return id_ == TypeId::Binary || id_ == TypeId::Utf8; }
    std::string name() const;

    // Deep equality: ids, units, zones and struct fields (names, types,
    // nullability and metadata).
    bool operator==(const DataType& other) const;

private:
    TypeId id_;
    TimeUnit unit_ = TimeUnit::Second;
    std::optional<std::string> zone_;
    std::vector<FieldRef> fields_;
};

class Field {
public:
    Field(std::string name, DataType type, bool nullable = true, Metadata metadata = {})
        : name_(std::move(name)), type_(std::move(type)), nullable_(nullable), metadata_(std::move(metadata)) {}

    const std::string& name() const { return name_; }
    const DataType& type() const { return type_; }
    bool nullable() const { return nullable_; }
    const Metadata& metadata() const { return metadata_; }

    bool operator==(const Field& other) const = default;

private:
    std::string name_;
    DataType type_;
    bool nullable_;
    Metadata metadata_;
};

FieldRef make_field(std::string name, DataType type, bool nullable = true, Metadata metadata = {});

class Schema {
public:
    explicit Schema(std::vector<FieldRef> fields, Metadata metadata = {})
        : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

    const std::vector<FieldRef>& fields() const { return fields_; }
    const FieldRef& field(size_t i) const { return fields_[i]; }
    size_t num_fields() const { return fields_.size(); }
    const Metadata& metadata() const { return metadata_; }
    // Position of the first field named exactly `name`.
    std::optional<size_t> index_of(std::string_view name) const;

    // Same fields (deep) and the same schema metadata.
    bool operator==(const Schema& other) const;

private:
    std::vector<FieldRef> fields_;
    Metadata metadata_;
};

using SchemaRef = std::shared_ptr<const Schema>;

SchemaRef make_schema(std::vector<FieldRef> fields, Metadata metadata = {});

const char* time_unit_name(TimeUnit unit);

}  // namespace vyk::columnar
