// PhysicalExpr: an expression of a physical plan, evaluated by the executor
// over a record batch. A column is a position in the batch's columns.
//
// A tagged union: `Kind` lists the kinds in tag order and each kind's tag is
// the index of its alternative in `node`. An expression owns its children and
// is a value: copying one copies the whole tree.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "query/planner/box.hpp"
#include "query/planner/enums.hpp"
#include "query/planner/literal_value.hpp"

namespace vyk::sql {

struct PhysicalExpr {
    enum class Kind : std::uint8_t { Column, Literal, BinaryOp, IsNull, IsNotNull, ScalarFunc };

    struct Column {
        std::uint64_t index;
        bool operator==(const Column&) const = default;
    };
    struct Literal {
        LiteralValue value;
        bool operator==(const Literal&) const = default;
    };
    struct BinaryOp {
        Box<PhysicalExpr> left;
        BinaryOperator op;
        Box<PhysicalExpr> right;
        bool operator==(const BinaryOp&) const = default;
    };
    struct IsNull {
        Box<PhysicalExpr> operand;
        bool operator==(const IsNull&) const = default;
    };
    struct IsNotNull {
        Box<PhysicalExpr> operand;
        bool operator==(const IsNotNull&) const = default;
    };
    struct ScalarFunc {
        ScalarFunction func;
        std::vector<PhysicalExpr> args;
        bool operator==(const ScalarFunc&) const = default;
    };

    using Node = std::variant<Column, Literal, BinaryOp, IsNull, IsNotNull, ScalarFunc>;
    Node node;

    static PhysicalExpr column(std::uint64_t index) { return {Column{index}}; }
    static PhysicalExpr literal(LiteralValue value) { return {Literal{std::move(value)}}; }
    static PhysicalExpr binary(PhysicalExpr left, BinaryOperator op, PhysicalExpr right) {
        return {BinaryOp{std::move(left), op, std::move(right)}};
    }

    Kind kind() const { return static_cast<Kind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    T* as() { return std::get_if<T>(&node); }

    bool operator==(const PhysicalExpr&) const = default;
};

}  // namespace vyk::sql
