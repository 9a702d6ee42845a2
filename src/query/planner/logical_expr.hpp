// LogicalExpr: an expression of a logical plan. It names columns by the name
// the logical planner wrote, with the table qualifier the statement gave it
// (x in x.a), if any; the physical planner resolves them to positions.
//
// A tagged union: `Kind` lists the kinds in tag order and each kind's tag is
// the index of its alternative in `node`. An expression owns its children and
// is a value: copying one copies the whole tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/planner/box.hpp"
#include "query/planner/enums.hpp"
#include "query/planner/literal_value.hpp"

namespace vyk::sql {

struct LogicalExpr {
    enum class Kind : std::uint8_t { Column, Literal, BinaryOp, Function, ScalarFunc, IsNull, IsNotNull, InList };

    // The text form shows only `name`; `qualifier` is the written qualifier
    // without quotes, its parts joined with ".".
    struct Column {
        std::string name;
        std::optional<std::string> qualifier;
        bool operator==(const Column&) const = default;
    };
    struct Literal {
        LiteralValue value;
        bool operator==(const Literal&) const = default;
    };
    struct BinaryOp {
        Box<LogicalExpr> left;
        BinaryOperator op;
        Box<LogicalExpr> right;
        bool operator==(const BinaryOp&) const = default;
    };
    // A call the planner keeps by its upper-cased name (aggregate calls among
    // them); the physical planner refuses it.
    struct Function {
        std::string name;
        std::vector<LogicalExpr> args;
        bool operator==(const Function&) const = default;
    };
    struct ScalarFunc {
        ScalarFunction func;
        std::vector<LogicalExpr> args;
        bool operator==(const ScalarFunc&) const = default;
    };
    struct IsNull {
        Box<LogicalExpr> operand;
        bool operator==(const IsNull&) const = default;
    };
    struct IsNotNull {
        Box<LogicalExpr> operand;
        bool operator==(const IsNotNull&) const = default;
    };
    // `negated` for NOT IN.
    struct InList {
        Box<LogicalExpr> expr;
        std::vector<LogicalExpr> list;
        bool negated;
        bool operator==(const InList&) const = default;
    };

    using Node = std::variant<Column, Literal, BinaryOp, Function, ScalarFunc, IsNull, IsNotNull, InList>;
    Node node;

    static LogicalExpr column(std::string name) { return {Column{std::move(name), std::nullopt}}; }
    static LogicalExpr literal(LiteralValue value) { return {Literal{std::move(value)}}; }
    static LogicalExpr binary(LogicalExpr left, BinaryOperator op, LogicalExpr right) {
        return {BinaryOp{std::move(left), op, std::move(right)}};
    }

    Kind kind() const { return static_cast<Kind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    T* as() { return std::get_if<T>(&node); }

    bool operator==(const LogicalExpr&) const = default;
};

}  // namespace vyk::sql
