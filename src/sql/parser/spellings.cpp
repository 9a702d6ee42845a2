// The two spellings of binary operators and object kinds: the SQL text
// (printer.hpp, and the keyword the parser reads) and the name in the debug
// rendering (debug.hpp).
#include "sql/parser/debug.hpp"
#include "sql/parser/printer.hpp"

namespace vyk::sql {

namespace {

struct Spelling {
    std::string_view sql;
    std::string_view name;
};

// Indexed by ast::BinaryOperator, in its declaration order.
constexpr Spelling kSpellings[] = {
    {"+", "Plus"},          {"-", "Minus"},        {"*", "Multiply"},      {"/", "Divide"},
    {"%", "Modulo"},        {"||", "StringConcat"}, {">", "Gt"},           {"<", "Lt"},
    {">=", "GtEq"},         {"<=", "LtEq"},        {"<=>", "Spaceship"},   {"=", "Eq"},
    {"<>", "NotEq"},        {"AND", "And"},        {"OR", "Or"},           {"XOR", "Xor"},
    {"|", "BitwiseOr"},     {"&", "BitwiseAnd"},   {"^", "BitwiseXor"},    {"<<", "ShiftLeft"},
    {">>", "ShiftRight"},
};
static_assert(std::size(kSpellings) == static_cast<size_t>(ast::BinaryOperator::ShiftRight) + 1);

// Indexed by ast::ObjectType, in its declaration order.
constexpr Spelling kObjectTypes[] = {
    {"TABLE", "Table"}, {"VIEW", "View"},         {"INDEX", "Index"}, {"SCHEMA", "Schema"}, {"DATABASE", "Database"},
    {"ROLE", "Role"},   {"SEQUENCE", "Sequence"}, {"STAGE", "Stage"}, {"TYPE", "Type"},
};
static_assert(std::size(kObjectTypes) == static_cast<size_t>(ast::ObjectType::Type) + 1);

}  // namespace

std::string_view to_sql(ast::ObjectType type) { return kObjectTypes[static_cast<size_t>(type)].sql; }

std::string_view debug_name(ast::ObjectType type) { return kObjectTypes[static_cast<size_t>(type)].name; }

std::string_view to_sql(ast::BinaryOperator op) { return kSpellings[static_cast<size_t>(op)].sql; }

std::string_view debug_name(ast::BinaryOperator op) { return kSpellings[static_cast<size_t>(op)].name; }

}  // namespace vyk::sql
