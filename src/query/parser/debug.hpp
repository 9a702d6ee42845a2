// The structural debug rendering of syntax-tree nodes, for messages that
// show what was refused.
//
// One line, deterministic, in the form
//   BinaryOp { left: Identifier(Ident("a")), op: Gt, right: Value(Number("5")) }
// A node with named fields is `Kind { field: value, ... }`, a node with one
// payload `Kind(payload)`, a node without payload its bare kind name; lists
// are `[a, b]`, absent options `None` and present ones `Some(x)`, strings
// double-quoted with backslash escapes. An unquoted identifier is
// `Ident("a")`, a quoted one `Ident { value: "a", quote: '"' }`.
#pragma once

#include <string>
#include <string_view>

#include "query/parser/ast.hpp"

namespace vyk::sql {

std::string debug_string(const ast::Expr& expr);
std::string debug_string(const ast::Value& value);
std::string debug_string(const ast::SelectItem& item);
std::string debug_string(const ast::TableFactor& factor);
std::string debug_string(const ast::JoinOperator& op);
std::string debug_string(const ast::Query& query);
std::string debug_string(const ast::AlterTableOperation& operation);
std::string debug_string(const ast::Statement& statement);

// The names of the keyword-like enumerations in the rendering
// (spellings.cpp): "Plus", "StringConcat", "LeftOuter", "Table", ...
std::string_view debug_name(ast::BinaryOperator op);
std::string_view debug_name(ast::UnaryOperator op);
std::string_view debug_name(ast::SetOperator op);
std::string_view debug_name(ast::JoinKind kind);
std::string_view debug_name(ast::ObjectType type);
std::string_view debug_name(ast::TriggerPeriod period);
std::string_view debug_name(ast::TriggerEventKind kind);
std::string_view debug_name(ast::TriggerObject object);

}  // namespace vyk::sql
