/*
 * Maps the planner's enumerations to debug names by indexing a fixed table with each value's
 * underlying number, and maps an upper-case SQL aggregate name back to its enumerator by its
 * position in a parallel table. Both directions depend on every table listing its names in the
 * enumeration's declaration order.
 */
#include "query/planner/enums.hpp"

#include <array>

namespace vyk::sql {

namespace {

template <class E, size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
    // array::at throws std::out_of_range for an index beyond the table, e.g. a BinaryOperator cast
    // from 13, rather than reading past it.
    return names.at(static_cast<size_t>(value));
}

constexpr std::array<std::string_view, 13> kBinaryOperatorNames = {
    "Plus", "Minus", "Multiply", "Divide", "Modulo", "Eq", "NotEq",
    "Lt", "LtEq", "Gt", "GtEq", "And", "Or"};

constexpr std::array<std::string_view, 21> kScalarFunctionNames = {
    "Upper", "Lower", "Length", "Substring", "Concat", "Trim", "Abs",
    "Round", "Ceil", "Floor", "Sqrt", "Power", "Now", "CurrentDate",
    "CurrentTime", "Year", "Month", "Day", "Hour", "Minute", "Second"};

constexpr std::array<std::string_view, 5> kAggregateFunctionNames = {"Count", "Sum", "Avg", "Min", "Max"};
constexpr std::array<std::string_view, 4> kJoinTypeNames = {"Inner", "Left", "Right", "Cross"};
constexpr std::array<std::string_view, 3> kAggregateModeNames = {"Single", "Partial", "Final"};

}  // namespace

std::optional<AggregateFunction> aggregate_function_named(std::string_view upper_name) {
    // The match is exact and case-sensitive, so callers upper-case first: "COUNT" gives index 0,
    // Count, while "count" or "COUNT(*)" gives nullopt. The cast depends on this order matching
    // kAggregateFunctionNames.
    static constexpr std::array<std::string_view, 5> kSqlNames = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
    for (size_t i = 0; i < kSqlNames.size(); ++i) {
        if (kSqlNames[i] == upper_name) return static_cast<AggregateFunction>(i);
    }
    return std::nullopt;
}

std::string_view debug_name(BinaryOperator op) { return name_in(kBinaryOperatorNames, op); }
std::string_view debug_name(ScalarFunction func) { return name_in(kScalarFunctionNames, func); }
std::string_view debug_name(AggregateFunction func) { return name_in(kAggregateFunctionNames, func); }
std::string_view debug_name(JoinType type) { return name_in(kJoinTypeNames, type); }
std::string_view debug_name(AggregateMode mode) { return name_in(kAggregateModeNames, mode); }

}  // namespace vyk::sql
