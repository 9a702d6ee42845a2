// Prints syntax-tree nodes back as SQL text.
//
// Keywords come out in upper case, identifiers with the quotes they were
// written with, numbers as written, strings re-escaped, types as NAME or
// NAME(p,s), WITH options as `key = value`, table aliases as `t AS x`, and
// parentheses exactly where the tree has them (Nested, subqueries), so that
// parsing the printed text of a parsed statement gives the same tree.
#pragma once

#include <string>

#include "query/parser/ast.hpp"

namespace vyk::sql {

std::string to_sql(const ast::Ident& ident);
std::string to_sql(const ast::ObjectName& name);
std::string to_sql(const ast::DataType& type);
std::string to_sql(const ast::Value& value);
std::string to_sql(const ast::Expr& expr);
std::string to_sql(const ast::SelectItem& item);
std::string to_sql(const ast::TableFactor& factor);
std::string to_sql(const ast::TableWithJoins& table);
std::string to_sql(const ast::OrderByExpr& item);
std::string to_sql(const ast::Query& query);
std::string to_sql(const ast::ColumnDef& column);
std::string to_sql(const ast::SqlOption& option);
std::string to_sql(const ast::AlterTableOperation& operation);
std::string to_sql(const ast::AssignmentTarget& target);
std::string to_sql(const ast::Statement& statement);

// The SQL spellings of the keyword-like enumerations (spellings.cpp): "+",
// "AND", "<>", "||", "NOT", "UNION", "LEFT JOIN", "TABLE", "INSTEAD OF", ...
std::string_view to_sql(ast::BinaryOperator op);
std::string_view to_sql(ast::UnaryOperator op);
std::string_view to_sql(ast::SetOperator op);
std::string_view to_sql(ast::JoinKind kind);
std::string_view to_sql(ast::ObjectType type);
std::string_view to_sql(ast::TriggerPeriod period);
std::string_view to_sql(ast::TriggerEventKind kind);
std::string_view to_sql(ast::TriggerObject object);

}  // namespace vyk::sql
