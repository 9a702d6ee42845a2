/*
 * Maps column types both ways between Arrow and Parquet. column_type_of picks the physical type,
 * logical type and converted type that the writer stores for each Arrow type. arrow_type_of goes
 * the other way. It first turns a schema element's LogicalType or legacy converted type into one
 * LogicalType through annotation, then accepts only the pairs of physical and logical type that
 * column_type_of can produce. The anonymous helpers keep the integer and timestamp cases the same
 * in both directions.
 */
#include "parquet/column_type.hpp"

#include "parquet/error.hpp"

namespace vyk::parquet {

using columnar::DataType;
using columnar::TypeId;

namespace {

// Builds an INTEGER logical type. Writing uses it for the stored annotation, and annotation uses
// it to rebuild the logical form of the legacy INT_/UINT_ converted types.
LogicalType integer(int bits, bool is_signed) {
    LogicalType logical{.kind = LogicalType::Integer};
    logical.bit_width = int8_t(bits);
    logical.is_signed = is_signed;
    return logical;
}

// Any width other than 8, 16 or 32 falls to the 64-bit converted type. Callers pass only widths
// taken from Arrow integer types.
ConvertedType converted_integer(int bits, bool is_signed) {
    switch (bits) {
        case 8: return is_signed ? ConvertedType::Int8 : ConvertedType::UInt8;
        case 16: return is_signed ? ConvertedType::Int16 : ConvertedType::UInt16;
        case 32: return is_signed ? ConvertedType::Int32 : ConvertedType::UInt32;
        default: return is_signed ? ConvertedType::Int64 : ConvertedType::UInt64;
    }
}

ColumnType integer_column(PhysicalType physical, const DataType& type) {
    // The width comes from the Arrow type's byte width. For example, UInt16 has a width of 2
    // bytes, giving INTEGER(16, unsigned) and converted type UInt16.
    const int bits = int(type.byte_width() * 8);
    const bool is_signed = type.is_signed_integer();
    return {physical, integer(bits, is_signed), converted_integer(bits, is_signed)};
}

ColumnType timestamp_column(const DataType& type) {
    // Parquet TIMESTAMP has no seconds unit, so seconds are stored as plain INT64 with no
    // annotation and read back as Int64 unless the Arrow schema metadata restores them.
    if (type.unit() == columnar::TimeUnit::Second) return {PhysicalType::Int64, {}, std::nullopt};
    LogicalType logical{.kind = LogicalType::Timestamp};
    // Any zone, not only UTC, marks the values as adjusted to UTC. On reading, timestamp_type
    // turns that flag back into the zone "UTC".
    logical.adjusted_to_utc = type.zone().has_value();
    std::optional<ConvertedType> converted;
    switch (type.unit()) {
        case columnar::TimeUnit::Millisecond:
            logical.unit = TimeUnit::Millis;
            // A converted type is set only for UTC-adjusted millis and micros, because annotation
            // reads TimestampMillis and TimestampMicros back as adjusted_to_utc = true. A local
            // timestamp carrying one would come back as UTC.
            if (logical.adjusted_to_utc) converted = ConvertedType::TimestampMillis;
            break;
        case columnar::TimeUnit::Microsecond:
            logical.unit = TimeUnit::Micros;
            if (logical.adjusted_to_utc) converted = ConvertedType::TimestampMicros;
            break;
        // Nanoseconds have no converted type, so only the LogicalType describes them.
        default: logical.unit = TimeUnit::Nanos;
    }
    return {PhysicalType::Int64, logical, converted};
}

columnar::TimeUnit arrow_unit(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Millis: return columnar::TimeUnit::Millisecond;
        case TimeUnit::Micros: return columnar::TimeUnit::Microsecond;
        // Any unit that is neither millis nor micros maps to nanoseconds.
        default: return columnar::TimeUnit::Nanosecond;
    }
}

DataType timestamp_type(columnar::TimeUnit unit, bool utc) {
    return DataType::timestamp(unit, utc ? std::optional<std::string>("UTC") : std::nullopt);
}

// The annotation of an INTEGER logical type or of its converted form.
std::optional<DataType> integer_type(int bits, bool is_signed) {
    // Returns nullopt for widths other than 8, 16, 32 and 64. arrow_type_of then breaks out and
    // reports the annotation as unsupported.
    switch (bits) {
        case 8: return is_signed ? TypeId::Int8 : TypeId::UInt8;
        case 16: return is_signed ? TypeId::Int16 : TypeId::UInt16;
        case 32: return is_signed ? TypeId::Int32 : TypeId::UInt32;
        case 64: return is_signed ? TypeId::Int64 : TypeId::UInt64;
        default: return std::nullopt;
    }
}

// The annotation as a logical type: the LogicalType when present, else the
// logical type that the converted type stands for.
std::optional<LogicalType> annotation(const SchemaElement& element) {
    // A present LogicalType takes precedence over the converted type, even when both are set.
    if (element.logical_type.kind != LogicalType::None) return element.logical_type;
    if (!element.converted_type) return std::nullopt;
    switch (ConvertedType(*element.converted_type)) {
        case ConvertedType::Utf8: return LogicalType{.kind = LogicalType::String};
        case ConvertedType::Date: return LogicalType{.kind = LogicalType::Date};
        case ConvertedType::Int8: return integer(8, true);
        case ConvertedType::Int16: return integer(16, true);
        case ConvertedType::Int32: return integer(32, true);
        case ConvertedType::Int64: return integer(64, true);
        case ConvertedType::UInt8: return integer(8, false);
        case ConvertedType::UInt16: return integer(16, false);
        case ConvertedType::UInt32: return integer(32, false);
        case ConvertedType::UInt64: return integer(64, false);
        case ConvertedType::TimestampMillis: {
            LogicalType logical{.kind = LogicalType::Timestamp, .adjusted_to_utc = true, .unit = TimeUnit::Millis};
            return logical;
        }
        case ConvertedType::TimestampMicros: {
            LogicalType logical{.kind = LogicalType::Timestamp, .adjusted_to_utc = true, .unit = TimeUnit::Micros};
            return logical;
        }
        // Any other: named as a converted type (a negative kind).
        default: return LogicalType{.kind = int16_t(-1 - *element.converted_type)};
    }
}

EngineError unsupported(const SchemaElement& element, const std::string& what) {
    return parquet_error("Column '" + element.name + "' has the unsupported type " + what);
}

}  // namespace

// Null fields must be OPTIONAL, even when declared non-nullable, because every value they hold is
// null.
bool stored_optional(const columnar::Field& field) {
    return field.nullable() || field.type().id() == TypeId::Null;
}

Result<ColumnType> column_type_of(const DataType& type, const std::string& column) {
    switch (type.id()) {
        case TypeId::Boolean: return ColumnType{PhysicalType::Boolean, {}, std::nullopt};
        case TypeId::Int8:
        case TypeId::Int16:
        case TypeId::Int32:
        case TypeId::UInt8:
        case TypeId::UInt16:
        // Narrow integers are all stored in INT32. The INTEGER annotation keeps the width and
        // signedness so the reader can restore the exact Arrow type.
        case TypeId::UInt32: return integer_column(PhysicalType::Int32, type);
        case TypeId::Int64:
        case TypeId::UInt64: return integer_column(PhysicalType::Int64, type);
        case TypeId::Float32: return ColumnType{PhysicalType::Float, {}, std::nullopt};
        case TypeId::Float64: return ColumnType{PhysicalType::Double, {}, std::nullopt};
        case TypeId::Date32: return ColumnType{PhysicalType::Int32, {.kind = LogicalType::Date}, ConvertedType::Date};
        // Date64 gets no DATE annotation, since Parquet DATE counts days in INT32. It therefore
        // reads back as plain Int64 without the schema metadata.
        case TypeId::Date64: return ColumnType{PhysicalType::Int64, {}, std::nullopt};
        case TypeId::Timestamp: return timestamp_column(type);
        case TypeId::Binary: return ColumnType{PhysicalType::ByteArray, {}, std::nullopt};
        case TypeId::Utf8: return ColumnType{PhysicalType::ByteArray, {.kind = LogicalType::String}, ConvertedType::Utf8};
        // Null is stored as INT32 annotated UNKNOWN. That pair is what arrow_type_of maps back to
        // Null.
        case TypeId::Null: return ColumnType{PhysicalType::Int32, {.kind = LogicalType::Unknown}, std::nullopt};
        case TypeId::Struct: break;
    }
    return fail(parquet_error("Column '" + column + "' has the type " + type.name() +
                              ", which has no flat Parquet form (nested types are not supported)"));
}

Result<DataType> arrow_type_of(const SchemaElement& element) {
    // A missing physical type becomes -1 and is then handled like any other physical type that
    // matches no case.
    const int32_t physical = element.type.value_or(-1);
    const std::optional<LogicalType> logical = annotation(element);
    // BYTE_ARRAY is decided before the negative-kind check. Any annotation other than STRING,
    // including an unsupported converted type, therefore reads as Binary.
    if (PhysicalType(physical) == PhysicalType::ByteArray)
        return DataType(logical && logical->kind == LogicalType::String ? TypeId::Utf8 : TypeId::Binary);
    if (logical && logical->kind < 0)
        return fail(unsupported(element, converted_type_name(-1 - logical->kind) + " (converted type)"));
    const int16_t kind = logical ? logical->kind : int16_t(LogicalType::None);
    switch (PhysicalType(physical)) {
        case PhysicalType::Boolean:
            if (kind == LogicalType::None) return DataType(TypeId::Boolean);
            break;
        case PhysicalType::Int32:
        case PhysicalType::Int64: {
            const bool is64 = PhysicalType(physical) == PhysicalType::Int64;
            if (kind == LogicalType::None) return DataType(is64 ? TypeId::Int64 : TypeId::Int32);
            // The width must match the physical type: 64 only over INT64, and 8, 16 or 32 only
            // over INT32. For example, INTEGER(64) over INT32 breaks to the error below.
            if (kind == LogicalType::Integer && (logical->bit_width == 64) == is64)
                if (auto type = integer_type(logical->bit_width, logical->is_signed)) return *type;
            if (kind == LogicalType::Date && !is64) return DataType(TypeId::Date32);
            if (kind == LogicalType::Unknown && !is64) return DataType(TypeId::Null);
            if (kind == LogicalType::Timestamp && is64)
                return timestamp_type(arrow_unit(logical->unit), logical->adjusted_to_utc);
            break;
        }
        case PhysicalType::Float:
            if (kind == LogicalType::None) return DataType(TypeId::Float32);
            break;
        case PhysicalType::Double:
            if (kind == LogicalType::None) return DataType(TypeId::Float64);
            break;
        default: return fail(unsupported(element, physical_type_name(physical)));
    }
    // Every case returns when the kind is None, so reaching here means an annotation is present
    // and dereferencing logical is valid.
    return fail(unsupported(element, logical_type_name(*logical) + " over " + physical_type_name(physical)));
}

}  // namespace vyk::parquet
