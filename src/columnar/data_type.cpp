/*
 * Gives DataType, Field and Schema their factories, byte widths, display names and deep equality.
 * Timestamp and Struct are made by factories that set their extra members on a plain id. name and
 * operator== recurse through struct fields, so nested structs print and compare at every level.
 */
#include "columnar/data_type.hpp"

namespace vyk::columnar {

DataType DataType::timestamp(TimeUnit unit, std::optional<std::string> zone) {
    DataType type(TypeId::Timestamp);
    type.unit_ = unit;
    type.zone_ = std::move(zone);
    return type;
}

DataType DataType::struct_of(std::vector<FieldRef> fields) {
    DataType type(TypeId::Struct);
    type.fields_ = std::move(fields);
    return type;
}

// Timestamp counts as 8 bytes; Null, Boolean, Binary, Utf8 and Struct give 0.
size_t DataType::byte_width() const {
    switch (id_) {
        case TypeId::Int8: case TypeId::UInt8: return 1;
        case TypeId::Int16: case TypeId::UInt16: return 2;
        case TypeId::Int32: case TypeId::UInt32: case TypeId::Float32: case TypeId::Date32: return 4;
        case TypeId::Int64: case TypeId::UInt64: case TypeId::Float64: case TypeId::Date64:
        case TypeId::Timestamp: return 8;
        default: return 0;
    }
}

// Relies on the enum order: the four signed ids, then the four unsigned ones, lie between Int8 and
// UInt64.
bool DataType::is_integer() const { return id_ >= TypeId::Int8 && id_ <= TypeId::UInt64; }

bool DataType::is_signed_integer() const { return id_ >= TypeId::Int8 && id_ <= TypeId::Int64; }

const char* time_unit_name(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Second: return "Second";
        case TimeUnit::Millisecond: return "Millisecond";
        case TimeUnit::Microsecond: return "Microsecond";
        case TimeUnit::Nanosecond: return "Nanosecond";
    }
    // Reached only for a value outside the four declared units.
    return "?";
}

namespace {

// The zone as it appears inside a Timestamp name: "None" or Some("zone"),
// with double quotes and backslashes of the zone escaped.
std::string zone_text(const std::optional<std::string>& zone) {
    if (!zone) return "None";
    std::string text = "Some(\"";
    for (char c : *zone) {
        // For example, the zone a"b becomes Some("a\"b").
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\")";
}

}  // namespace

std::string DataType::name() const {
    // Indexed by the id's numeric value, so the list follows the enum order. It ends at Utf8,
    // which is why Timestamp and Struct are handled before the lookup.
    static const char* const kNames[] = {
        "Null", "Boolean", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
        "Float32", "Float64", "Date32", "Date64", "Binary", "Utf8"};
    if (id_ == TypeId::Timestamp)
        return std::string("Timestamp(") + time_unit_name(unit_) + ", " + zone_text(zone_) + ")";
    if (id_ == TypeId::Struct) {
        std::string text = "Struct(";
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (i) text += ", ";
            // A struct with one Int64 field x prints as Struct("x": Int64).
            text += "\"" + fields_[i]->name() + "\": " + fields_[i]->type().name();
        }
        return text + ")";
    }
    return kNames[static_cast<size_t>(id_)];
}

bool DataType::operator==(const DataType& other) const {
    if (id_ != other.id_) return false;
    // The unit and zone are compared only for Timestamp; other non-struct types are equal by id
    // alone.
    if (id_ == TypeId::Timestamp) return unit_ == other.unit_ && zone_ == other.zone_;
    if (id_ != TypeId::Struct) return true;
    if (fields_.size() != other.fields_.size()) return false;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (!(*fields_[i] == *other.fields_[i])) return false;
    return true;
}

FieldRef make_field(std::string name, DataType type, bool nullable, Metadata metadata) {
    return std::make_shared<const Field>(std::move(name), std::move(type), nullable, std::move(metadata));
}

std::optional<size_t> Schema::index_of(std::string_view name) const {
    // A linear scan; when names repeat, the earliest field wins.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i]->name() == name) return i;
    return std::nullopt;
}

bool Schema::operator==(const Schema& other) const {
    if (metadata_ != other.metadata_ || fields_.size() != other.fields_.size()) return false;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (!(*fields_[i] == *other.fields_[i])) return false;
    return true;
}

SchemaRef make_schema(std::vector<FieldRef> fields, Metadata metadata) {
    return std::make_shared<const Schema>(std::move(fields), std::move(metadata));
}

}  // namespace vyk::columnar
