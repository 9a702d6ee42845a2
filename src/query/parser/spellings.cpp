// The two spellings of every keyword-like enumeration of the syntax tree, in
// one table each: the SQL text (printer.hpp; the words the parser reads) and
// the name in the debug rendering (debug.hpp).
#include "query/parser/debug.hpp"
#include "query/parser/printer.hpp"

namespace vyk::sql {

namespace {

// One entry per enumerator: to_sql returns `sql` and debug_name returns `name`, both views of
// string literals that stay valid for the program's life.
struct Spelling {
    std::string_view sql;
    std::string_view name;
};

// Each table is indexed by its enumeration, in declaration order.
constexpr Spelling kBinaryOperators[] = {
    {"+", "Plus"},          {"-", "Minus"},        {"*", "Multiply"},      {"/", "Divide"},
    {"%", "Modulo"},        {"||", "StringConcat"}, {">", "Gt"},           {"<", "Lt"},
    {">=", "GtEq"},         {"<=", "LtEq"},        {"<=>", "Spaceship"},   {"=", "Eq"},
    {"<>", "NotEq"},        {"AND", "And"},        {"OR", "Or"},           {"XOR", "Xor"},
    {"|", "BitwiseOr"},     {"&", "BitwiseAnd"},   {"^", "BitwiseXor"},    {"<<", "ShiftLeft"},
    {">>", "ShiftRight"},
};
// Requires exactly one entry per enumerator up to the last, here 21, so ShiftRight must be 20; it
// cannot catch two entries listed in the wrong order.
static_assert(std::size(kBinaryOperators) == static_cast<size_t>(ast::BinaryOperator::ShiftRight) + 1);

constexpr Spelling kUnaryOperators[] = {{"+", "Plus"}, {"-", "Minus"}, {"NOT", "Not"}};
static_assert(std::size(kUnaryOperators) == static_cast<size_t>(ast::UnaryOperator::Not) + 1);

constexpr Spelling kSetOperators[] = {{"UNION", "Union"}, {"EXCEPT", "Except"}, {"INTERSECT", "Intersect"}};
static_assert(std::size(kSetOperators) == static_cast<size_t>(ast::SetOperator::Intersect) + 1);

// Several spellings are more than one word, returned as one view with single spaces, e.g. "LEFT
// ANTI JOIN".
constexpr Spelling kJoinKinds[] = {
    {"JOIN", "Inner"},           {"LEFT JOIN", "LeftOuter"},       {"RIGHT JOIN", "RightOuter"},
    {"FULL JOIN", "FullOuter"},  {"LEFT SEMI JOIN", "LeftSemi"},   {"RIGHT SEMI JOIN", "RightSemi"},
    {"LEFT ANTI JOIN", "LeftAnti"}, {"RIGHT ANTI JOIN", "RightAnti"}, {"CROSS JOIN", "CrossJoin"},
    {"CROSS APPLY", "CrossApply"}, {"OUTER APPLY", "OuterApply"},
};
static_assert(std::size(kJoinKinds) == static_cast<size_t>(ast::JoinKind::OuterApply) + 1);

constexpr Spelling kObjectTypes[] = {
    {"TABLE", "Table"}, {"VIEW", "View"},         {"INDEX", "Index"}, {"SCHEMA", "Schema"}, {"DATABASE", "Database"},
    {"ROLE", "Role"},   {"SEQUENCE", "Sequence"}, {"STAGE", "Stage"}, {"TYPE", "Type"},
};
static_assert(std::size(kObjectTypes) == static_cast<size_t>(ast::ObjectType::Type) + 1);

constexpr Spelling kTriggerPeriods[] = {{"BEFORE", "Before"}, {"AFTER", "After"}, {"INSTEAD OF", "InsteadOf"}};
static_assert(std::size(kTriggerPeriods) == static_cast<size_t>(ast::TriggerPeriod::InsteadOf) + 1);

constexpr Spelling kTriggerEvents[] = {
    {"INSERT", "Insert"}, {"UPDATE", "Update"}, {"DELETE", "Delete"}, {"TRUNCATE", "Truncate"}};
static_assert(std::size(kTriggerEvents) == static_cast<size_t>(ast::TriggerEventKind::Truncate) + 1);

constexpr Spelling kTriggerObjects[] = {{"ROW", "Row"}, {"STATEMENT", "Statement"}};
static_assert(std::size(kTriggerObjects) == static_cast<size_t>(ast::TriggerObject::Statement) + 1);

template <class Enum, size_t N>
constexpr const Spelling& spelling(const Spelling (&table)[N], Enum value) {
    // The enumerator's underlying number is the index, which is right only while the values run 0,
    // 1, 2, ... in declaration order as the tables assume.
    return table[static_cast<size_t>(value)];
}

}  // namespace

// Defines both public functions for one enumeration from the same entry, outside the anonymous
// namespace so that they match the declarations: to_sql(JoinKind::LeftSemi) gives "LEFT SEMI JOIN"
// and debug_name gives "LeftSemi".
#define VYK_SPELLINGS(Enum, table)                                                           \
    std::string_view to_sql(ast::Enum value) { return spelling(table, value).sql; }          \
    std::string_view debug_name(ast::Enum value) { return spelling(table, value).name; }

VYK_SPELLINGS(BinaryOperator, kBinaryOperators)
VYK_SPELLINGS(UnaryOperator, kUnaryOperators)
VYK_SPELLINGS(SetOperator, kSetOperators)
VYK_SPELLINGS(JoinKind, kJoinKinds)
VYK_SPELLINGS(ObjectType, kObjectTypes)
VYK_SPELLINGS(TriggerPeriod, kTriggerPeriods)
VYK_SPELLINGS(TriggerEventKind, kTriggerEvents)
VYK_SPELLINGS(TriggerObject, kTriggerObjects)

#undef VYK_SPELLINGS

}  // namespace vyk::sql
