// The text form of logical expressions and literal values: the one-line text
// that planner messages ("Physical expression not supported: {}") and the
// default aggregate names ("agg_Sum") embed, so it is observable and fixed:
//
//   Column("price")                       a kind with one payload
//   Literal(Int64(42))   Literal(Null)    a literal's kind, then its value
//   BinaryOp { left: Column("a"), op: Gt, right: Literal(Int32(5)) }
//   Function { name: "f", args: [] }      named fields, in declaration order
//   Binary([1, 2, 255])                   bytes as a list of decimals
//
// Strings are double-quoted; a backslash or double quote inside is escaped
// with a backslash, tab, CR, LF and NUL as \t \r \n \0, and any other control
// character, non-printable character or grapheme extender as \u{hex}. Floats
// are the shortest text that reads back to the same double: positional with
// at least one fractional digit (1.0, -0.0, 123456.75) unless a non-zero
// magnitude is below 1e-4 or at least 1e16, which is written in exponent
// form (1e16, 1.5e-7); NaN, inf and -inf as such.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/planner/literal_value.hpp"
#include "query/planner/logical_expr.hpp"

namespace vyk::sql {

std::string text_form(const LogicalExpr& expr);
std::string text_form(const LiteralValue& value);

// A string as the text form quotes it.
std::string quote_text(std::string_view text);
// A Float64 as the text form writes it.
std::string float_text(double value);
// A list of names as the text form writes it: ["id", "price"].
std::string text_form(const std::vector<std::string>& names);

}  // namespace vyk::sql
