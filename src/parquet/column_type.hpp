// How Arrow types are stored in Parquet columns, one mapping for both ways.
//
//   Boolean                BOOLEAN
//   Int8/16/32, UInt8/16/32  INT32, INTEGER(width, signed); unsigned values
//                          kept as their bit pattern (UInt32 above 2^31 reads
//                          back negative as a plain INT32)
//   Int64, UInt64          INT64, INTEGER(64, signed), UInt64 likewise
//   Float32, Float64       FLOAT, DOUBLE
//   Date32                 INT32, DATE (days)
//   Date64                 INT64, no annotation (milliseconds, exactly as stored)
//   Timestamp ms/us/ns     INT64, TIMESTAMP(unit, adjusted to UTC when the
//                          type has a zone)
//   Timestamp s            INT64, no annotation (Parquet has no seconds unit)
//   Binary                 BYTE_ARRAY
//   Utf8                   BYTE_ARRAY, STRING
//   Null                   INT32, UNKNOWN, always null
// Struct has no flat form and is refused. The exact Arrow type (zone, the
// unannotated Date64 and seconds) travels in the "ARROW:schema" metadata;
// without it a column's type follows from its Parquet annotation alone.
#pragma once

#include <optional>

#include "columnar/data_type.hpp"
#include "common/error.hpp"
#include "parquet/metadata.hpp"

namespace vyk::parquet {

struct ColumnType {
    PhysicalType physical;
    LogicalType logical;
    std::optional<ConvertedType> converted;
};

// Whether a field's column is OPTIONAL (else REQUIRED): nullable fields and
// every Null field, which has nothing but nulls.
bool stored_optional(const columnar::Field& field);

// The Parquet storage of an Arrow type; fails (Parquet) for Struct.
Result<ColumnType> column_type_of(const columnar::DataType& type, const std::string& column);

// The Arrow type of a leaf column from its Parquet annotation; fails
// (Parquet) for the physical and logical types this layer does not read,
// naming them.
Result<columnar::DataType> arrow_type_of(const SchemaElement& element);

}  // namespace vyk::parquet
