// The SQL parser: text to syntax trees (ast.hpp).
//
// The dialect is a generic one: identifiers may be quoted with double quotes
// or backticks, keywords are case-insensitive and those that are not
// reserved may serve as identifiers. A text holds statements separated by
// ";"; empty statements are allowed and yield nothing.
//
// Nesting of expressions, queries and parenthesised tables is limited to
// kMaxNestingDepth levels, and the depth of the tree built, chains of
// binary operators and set operations included, to kMaxTreeDepth levels, so
// that any input is answered with a tree or an error within a bounded stack,
// and so is every recursive walk over the tree.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "query/parser/ast.hpp"

namespace vyk::sql {

inline constexpr std::size_t kMaxNestingDepth = 50;
inline constexpr std::size_t kMaxTreeDepth = 1000;

// Every statement of `sql`, or SqlParse {"sql parser error: " + detail, sql}.
// The detail is the tokenizer's or parser's message followed by its
// position (" at Line: L, Column: C"), or "recursion limit exceeded".
Result<std::vector<ast::Statement>> parse_sql(std::string_view sql);

}  // namespace vyk::sql
