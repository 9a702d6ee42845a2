/*
 * Turns logical expressions into physical ones: column references become positions resolved in the
 * given scope, literals carry over, and operators and scalar calls are rebuilt from their
 * converted operands. A call kept by name becomes a column read only when an AggregateOutputs is
 * passed and one of its aggregates matches. AggregateOutputs maps a call or an alias to
 * group_count plus that aggregate's index. Clock functions without arguments are read once, during
 * conversion.
 */
#include "query/planner/physical/expressions.hpp"

#include "common/overloaded.hpp"
#include "query/planner/text_form.hpp"
#include "query/planner/wall_clock.hpp"

namespace vyk::sql {

namespace {

// Only these three functions are folded to a wall-clock literal, and only when called without
// arguments.
bool reads_clock(ScalarFunction func) {
    return func == ScalarFunction::Now || func == ScalarFunction::CurrentDate || func == ScalarFunction::CurrentTime;
}

}  // namespace

// A name that is not an aggregate function never matches. Only the first argument is compared; the
// first equal aggregate wins, e.g. group_count 2 and a match at index 1 gives position 3.
std::optional<std::uint64_t> AggregateOutputs::position_of(const LogicalExpr::Function& call) const {
    const std::optional<AggregateFunction> func = aggregate_function_named(call.name);
    if (!func) return std::nullopt;
    // COUNT(*) keeps no argument and counts the literal 1, as the planner
    // of aggregates reads it.
    const LogicalExpr arg = call.args.empty() ? LogicalExpr::literal(LiteralValue::int32(1)) : call.args.front();
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
        if (aggregates[i].func == *func && aggregates[i].arg == arg) return group_count + i;
    }
    return std::nullopt;
}

// An aggregate without an alias never matches, since an empty optional compares unequal to any
// string.
std::optional<std::uint64_t> AggregateOutputs::position_of(const std::string& alias) const {
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
        if (aggregates[i].alias == alias) return group_count + i;
    }
    return std::nullopt;
}

// Each child is converted recursively with the same scope and aggregates.
Result<PhysicalExpr> convert_expr(const LogicalExpr& expr, const Scope& scope, const AggregateOutputs* aggregates) {
    using E = LogicalExpr;
    using P = PhysicalExpr;
    auto convert_all = [&](const std::vector<LogicalExpr>& list) -> Result<std::vector<PhysicalExpr>> {
        std::vector<PhysicalExpr> out;
        for (const LogicalExpr& e : list) {
            VYK_ASSIGN(auto converted, convert_expr(e, scope, aggregates));
            out.push_back(std::move(converted));
        }
        return out;
    };
    // Names the expression's text form in the error, for calls and IN lists that cannot be
    // converted.
    auto unsupported = [&]() -> Result<PhysicalExpr> {
        return fail(err::NotImplemented{"Physical expression not supported: " + text_form(expr)});
    };
    return std::visit(
        Overloaded{
            [&](const E::Column& c) -> Result<PhysicalExpr> {
                VYK_ASSIGN(auto position, resolve_column(c, scope));
                return P::column(position);
            },
            [&](const E::Literal& l) -> Result<PhysicalExpr> { return P::literal(l.value); },
            [&](const E::BinaryOp& b) -> Result<PhysicalExpr> {
                VYK_ASSIGN(auto left, convert_expr(*b.left, scope, aggregates));
                VYK_ASSIGN(auto right, convert_expr(*b.right, scope, aggregates));
                return P::binary(std::move(left), b.op, std::move(right));
            },
            [&](const E::IsNull& n) -> Result<PhysicalExpr> {
                VYK_ASSIGN(auto operand, convert_expr(*n.operand, scope, aggregates));
                return P{P::IsNull{std::move(operand)}};
            },
            [&](const E::IsNotNull& n) -> Result<PhysicalExpr> {
                VYK_ASSIGN(auto operand, convert_expr(*n.operand, scope, aggregates));
                return P{P::IsNotNull{std::move(operand)}};
            },
            [&](const E::ScalarFunc& f) -> Result<PhysicalExpr> {
                // The clock without arguments is read once, as the statement
                // is planned: one value in every row of every batch.
                if (f.args.empty() && reads_clock(f.func)) {
                    // With arguments the clock functions fall through to an ordinary scalar call
                    // below.
                    VYK_ASSIGN(int64_t seconds, wall_clock_seconds());
                    return P::literal(LiteralValue::int64(seconds));
                }
                VYK_ASSIGN(auto args, convert_all(f.args));
                return P{P::ScalarFunc{f.func, std::move(args)}};
            },
            [&](const E::Function& f) -> Result<PhysicalExpr> {
                // Without aggregates, or with no matching aggregate, any call kept by name is
                // refused.
                if (aggregates) {
                    if (std::optional<std::uint64_t> position = aggregates->position_of(f)) return P::column(*position);
                }
                return unsupported();
            },
            [&](const E::InList&) { return unsupported(); },
        },
        expr.node);
}

}  // namespace vyk::sql
