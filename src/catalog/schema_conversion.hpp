// Conversions between a table's columnar schema and its catalogue record.
//
// A column's type travels as its display name (columnar::DataType::name()).
// Every type is named on the way out, but only the fifteen plain names
// "Boolean", "Int8".."Int64", "UInt8".."UInt64", "Float32", "Float64",
// "Date32", "Date64", "Binary" and "Utf8" read back; a Timestamp, a struct or
// any other name is refused. Per-column metadata is not carried.
#pragma once

#include "catalog/records.hpp"
#include "columnar/data_type.hpp"
#include "common/error.hpp"

namespace vyk {

// The record of `schema` with an empty `table_name`; the caller names it.
SchemaMetadata schema_to_metadata(const columnar::Schema& schema);

// The schema of `record`, whose `table_name` is ignored. Fails with `Schema`
// "Unsupported data type: {}" at the first column of another type name.
Result<columnar::SchemaRef> metadata_to_schema(SchemaMetadata record);

}  // namespace vyk
