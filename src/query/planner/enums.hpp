// The small enumerations shared by plans and expressions. Each is one byte and
// its values are numbered in declaration order; the numbers are fixed, since
// the optimizer rules and the executor dispatch on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vyk::sql {

enum class BinaryOperator : std::uint8_t {
    Plus, Minus, Multiply, Divide, Modulo, Eq, NotEq, Lt, LtEq, Gt, GtEq, And, Or,
};

enum class ScalarFunction : std::uint8_t {
    Upper, Lower, Length, Substring, Concat, Trim, Abs, Round, Ceil, Floor, Sqrt, Power,
    Now, CurrentDate, CurrentTime, Year, Month, Day, Hour, Minute, Second,
};

enum class AggregateFunction : std::uint8_t { Count, Sum, Avg, Min, Max };

enum class JoinType : std::uint8_t { Inner, Left, Right, Cross };

// Single aggregates in one step; Partial computes per-group partial states
// that a Final aggregate above it combines.
enum class AggregateMode : std::uint8_t { Single, Partial, Final };

// The value's name as written in expression texts and messages: "Plus",
// "Upper", "Count", "Inner", "Single", ...
std::string_view debug_name(BinaryOperator op);
std::string_view debug_name(ScalarFunction func);
std::string_view debug_name(AggregateFunction func);
std::string_view debug_name(JoinType type);
std::string_view debug_name(AggregateMode mode);

// The aggregate function a SQL call names: "COUNT", "SUM", "AVG", "MIN" or
// "MAX", upper case.
std::optional<AggregateFunction> aggregate_function_named(std::string_view upper_name);

// Comparison and logical operators answer booleans; the five arithmetic ones
// answer a value of their operands' type.
inline bool is_arithmetic(BinaryOperator op) { return op <= BinaryOperator::Modulo; }

}  // namespace vyk::sql
