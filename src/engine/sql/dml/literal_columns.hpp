// Literal values of INSERT and UPDATE as columns of a table's schema, and
// the key bytes of an inserted row (read back by storage/stored_row_keys.hpp).
//
// A field of type Boolean, Int32, Int64, Float64, Binary or Utf8 takes a
// literal of its own type or NULL; an Int64 field also takes an Int32
// literal, widened. Every other pairing fails: NotImplemented "Type
// mismatch: field {type} vs scalar {literal}", or "Unsupported null type:
// {type}" for NULL in a field of any other type.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "columnar/builder.hpp"
#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "query/planner/literal_value.hpp"
#include "query/planner/logical_expr.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

// Appends literals to the columns of a schema, row by row.
class LiteralColumns {
public:
    LiteralColumns(columnar::SchemaRef schema, size_t rows);

    // Whether field `field` takes `value`.
    Status check(size_t field, const LiteralValue& value) { return put<false>(field, value); }

    // Appends `value` to field `field`; nothing is appended when it fails.
    Status append(size_t field, const LiteralValue& value) { return put<true>(field, value); }

    // The columns, one per field; every field must have had the same number
    // of appends.
    Result<std::vector<columnar::ArrayRef>> finish();

private:
    using Builder = std::variant<std::monostate, columnar::BooleanBuilder, columnar::PrimitiveBuilder<int32_t>,
                                 columnar::PrimitiveBuilder<int64_t>, columnar::PrimitiveBuilder<double>,
                                 columnar::BinaryBuilder>;

    template <bool Append>
    Status put(size_t field, const LiteralValue& value);

    columnar::SchemaRef schema_;
    std::vector<Builder> builders_;
};

// A column of one row holding `value`, under the rules above.
Result<columnar::ArrayRef> literal_array(const columnar::FieldRef& field, const LiteralValue& value);

// The literal of a value of INSERT VALUES or of an UPDATE assignment; the
// physical planner lets only literals through.
const LiteralValue& literal_of(const LogicalExpr& value);
const LiteralValue& literal_of(const PhysicalExpr& value);

// The key of a row whose first value is `value`: Int32 and Int64 as 4 and 8
// bytes little-endian two's complement, Float64 as its 8 IEEE 754 bytes
// little-endian, Utf8 as its bytes, Boolean as one byte 0 or 1. NULL and
// Binary fail with NotImplemented "Non-literal key in INSERT".
Result<std::string> row_key(const LiteralValue& value);

}  // namespace vyk::sql
