// Expressions: SQL syntax to LogicalExpr, literal typing and the names of
// the scalar functions.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "common/overloaded.hpp"
#include "query/parser/debug.hpp"
#include "query/parser/parser.hpp"
#include "query/parser/printer.hpp"
#include "query/planner/logical/expr_planner.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

// Maps the parser's operators onto the planner's; any other parser operator gives no value, and
// the caller reports it as not implemented.
std::optional<BinaryOperator> planner_operator(ast::BinaryOperator op) {
    using A = ast::BinaryOperator;
    switch (op) {
    case A::Plus: return BinaryOperator::Plus;
    case A::Minus: return BinaryOperator::Minus;
    case A::Multiply: return BinaryOperator::Multiply;
    case A::Divide: return BinaryOperator::Divide;
    case A::Modulo: return BinaryOperator::Modulo;
    case A::Gt: return BinaryOperator::Gt;
    case A::Lt: return BinaryOperator::Lt;
    case A::GtEq: return BinaryOperator::GtEq;
    case A::LtEq: return BinaryOperator::LtEq;
    case A::Eq: return BinaryOperator::Eq;
    case A::NotEq: return BinaryOperator::NotEq;
    case A::And: return BinaryOperator::And;
    case A::Or: return BinaryOperator::Or;
    default: return std::nullopt;
    }
}

struct NamedFunction {
    std::string_view name;
    ScalarFunction func;
};

// Keys are upper case because the call name is upper-cased before lookup; SUBSTR and SUBSTRING
// both name Substring, so 22 entries cover the 21 functions.
constexpr std::array<NamedFunction, 22> kScalarFunctions = {{
    {"UPPER", ScalarFunction::Upper}, {"LOWER", ScalarFunction::Lower},
    {"LENGTH", ScalarFunction::Length}, {"SUBSTR", ScalarFunction::Substring},
    {"SUBSTRING", ScalarFunction::Substring}, {"CONCAT", ScalarFunction::Concat},
    {"TRIM", ScalarFunction::Trim}, {"ABS", ScalarFunction::Abs},
    {"ROUND", ScalarFunction::Round}, {"CEIL", ScalarFunction::Ceil},
    {"FLOOR", ScalarFunction::Floor}, {"SQRT", ScalarFunction::Sqrt},
    {"POWER", ScalarFunction::Power}, {"NOW", ScalarFunction::Now},
    {"CURRENT_DATE", ScalarFunction::CurrentDate}, {"CURRENT_TIME", ScalarFunction::CurrentTime},
    {"YEAR", ScalarFunction::Year}, {"MONTH", ScalarFunction::Month},
    {"DAY", ScalarFunction::Day}, {"HOUR", ScalarFunction::Hour},
    {"MINUTE", ScalarFunction::Minute}, {"SECOND", ScalarFunction::Second},
}};

// A decimal text as the nearest double; a magnitude beyond the double range
// reads as infinity and one below it as zero, as a float parser does.
std::optional<double> read_float(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "1.5x" gives no value.
    if (end != text.data() + text.size()) return std::nullopt;
    // On overflow, from_chars leaves value untouched, so the sign of the exponent picks the
    // result: "1e400" reads as infinity and "1e-400" as 0.0.
    if (ec == std::errc::result_out_of_range) {
        const size_t e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        return tiny ? 0.0 : __builtin_inf();
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// Nodes and depth of an expression tree.
struct TreeSize {
    // Every node in the tree, the root included.
    std::size_t nodes = 0;
    // Levels on the longest root-to-leaf path; a lone leaf has depth 1.
    std::size_t depth = 0;
};

TreeSize measure(const LogicalExpr& expr) {
    // The count starts from this node alone; each child adds its nodes and may raise the depth to
    // its own depth plus one, so a + b gives 3 nodes and depth 2.
    TreeSize size{1, 1};
    auto add = [&](const LogicalExpr& child) {
        const TreeSize c = measure(child);
        size.nodes += c.nodes;
        size.depth = std::max(size.depth, c.depth + 1);
    };
    using E = LogicalExpr;
    // Column and Literal are leaves; every other kind measures each child it holds.
    std::visit(Overloaded{
                   [](const E::Column&) {},
                   [](const E::Literal&) {},
                   [&](const E::BinaryOp& b) {
                       add(*b.left);
                       add(*b.right);
                   },
                   [&](const E::Function& f) { std::for_each(f.args.begin(), f.args.end(), add); },
                   [&](const E::ScalarFunc& f) { std::for_each(f.args.begin(), f.args.end(), add); },
                   [&](const E::IsNull& n) { add(*n.operand); },
                   [&](const E::IsNotNull& n) { add(*n.operand); },
                   [&](const E::InList& in) {
                       add(*in.expr);
                       std::for_each(in.list.begin(), in.list.end(), add);
                   },
               },
               expr.node);
    return size;
}

}  // namespace

Result<LiteralValue> plan_literal(const ast::Value& value) {
    return std::visit(
        Overloaded{
            [](const ast::Number& n) -> Result<LiteralValue> {
                // Int32 when the value fits, else Int64: one read of the text.
                if (auto v = read_decimal<std::int64_t>(n.text)) {
                    // read_decimal accepts only digits, so v is never negative and only the upper
                    // bound needs a check: "3000000000" exceeds 2147483647 and becomes Int64,
                    // while "42" becomes Int32.
                    if (*v > std::numeric_limits<std::int32_t>::max()) return LiteralValue::int64(*v);
                    return LiteralValue::int32(static_cast<std::int32_t>(*v));
                }
                // Text with a dot or an exponent, or digits too long for Int64 such as
                // "99999999999999999999", falls through to the float reading.
                if (auto v = read_float(n.text)) return LiteralValue::float64(*v);
                return fail(err::Schema{"Invalid number: " + n.text});
            },
            [](const ast::SingleQuotedString& s) -> Result<LiteralValue> { return LiteralValue::utf8(s.value); },
            [](const ast::Boolean& b) -> Result<LiteralValue> { return LiteralValue::boolean(b.value); },
            [](const ast::Null&) -> Result<LiteralValue> { return LiteralValue::null(); },
            [&](const auto&) -> Result<LiteralValue> {
                // Any other kind of value fails, shown by its debug string.
                return fail(err::NotImplemented{"Unsupported value: " + debug_string(value)});
            },
        },
        value.node);
}

Result<LogicalExpr> ExprPlanner::plan(const ast::Expr& expr, std::size_t depth) {
    // Parentheses are peeled before dispatch and add no depth, so ((a)) plans exactly as a.
    const ast::Expr* e = &expr;
    while (const auto* nested = std::get_if<ast::Nested>(&e->node)) e = &*nested->expr;

    return std::visit(
        Overloaded{
            [&](const ast::Identifier& id) { return plan_identifier(id.ident, depth); },
            [&](const ast::CompoundIdentifier& id) -> Result<LogicalExpr> {
                // All parts but the last form the qualifier: s.t.c gives column "c" with qualifier
                // "s.t", and compound names never consult the aliases.
                std::string qualifier;
                for (size_t i = 0; i + 1 < id.parts.size(); ++i) {
                    if (i > 0) qualifier += '.';
                    qualifier += id.parts[i].value;
                }
                return LogicalExpr{LogicalExpr::Column{id.parts.back().value, std::move(qualifier)}};
            },
            [&](const ast::IsNull& n) -> Result<LogicalExpr> {
                VYK_ASSIGN(auto operand, plan(*n.expr, depth + 1));
                return LogicalExpr{LogicalExpr::IsNull{std::move(operand)}};
            },
            [&](const ast::IsNotNull& n) -> Result<LogicalExpr> {
                VYK_ASSIGN(auto operand, plan(*n.expr, depth + 1));
                return LogicalExpr{LogicalExpr::IsNotNull{std::move(operand)}};
            },
            [&](const ast::BinaryOp& b) -> Result<LogicalExpr> {
                // Both operands are planned before the operator is checked, so an error inside an
                // operand is reported ahead of an unsupported operator.
                VYK_ASSIGN(auto left, plan(*b.left, depth + 1));
                VYK_ASSIGN(auto right, plan(*b.right, depth + 1));
                const std::optional<BinaryOperator> op = planner_operator(b.op);
                if (!op) {
                    return fail(err::NotImplemented{"Unsupported binary operator: " + std::string(debug_name(b.op))});
                }
                return LogicalExpr::binary(std::move(left), *op, std::move(right));
            },
            [&](const ast::Literal& l) -> Result<LogicalExpr> {
                VYK_ASSIGN(auto value, plan_literal(l.value));
                return LogicalExpr::literal(std::move(value));
            },
            [&](const ast::Function& f) { return plan_function(f, depth); },
            [&](const auto&) -> Result<LogicalExpr> {
                // The message shows the expression after its parentheses have been peeled.
                return fail(err::NotImplemented{"Unsupported expression: " + debug_string(*e)});
            },
        },
        e->node);
}

Result<LogicalExpr> ExprPlanner::plan_identifier(const ast::Ident& ident, std::size_t depth) {
    // The column set holds lower-cased names, so any letter case of a FROM column wins over an
    // alias of the same spelling.
    if (columns_ && columns_->contains(to_lower(ident.value))) return LogicalExpr::column(ident.value);
    bool aliased = false;
    std::optional<LogicalExpr> copy;
    // The alias written exactly so, else the one alias written so in other
    // letter case; several of those are ambiguous.
    size_t other_cases = 0;
    // The lookup and the copy both happen inside aliases_.read; the results leave it through
    // aliased, copy and other_cases.
    aliases_.read([&](const auto& map) {
        auto it = map.find(ident.value);
        // With no exact match, every key is lowered and compared: one match is used, none leaves
        // the identifier a column, and several lead to the ambiguity error below.
        if (it == map.end()) {
            const std::string wanted = to_lower(ident.value);
            for (auto entry = map.begin(); entry != map.end(); ++entry) {
                if (to_lower(entry->first) != wanted) continue;
                ++other_cases;
                it = entry;
            }
            if (other_cases != 1) return;
        }
        aliased = true;
        const TreeSize size = measure(it->second);
        // The copy is taken only if its nodes fit the shared budget that remains and its depth,
        // placed at this position, stays within kMaxTreeDepth; a refused copy spends nothing. For
        // example, an alias b + b (3 nodes, depth 2) used at depth 5 needs 5 + 2 within the limit
        // and lowers the budget by 3.
        if (size.nodes <= budget_.nodes_left && depth + size.depth <= kMaxTreeDepth) {
            budget_.nodes_left -= size.nodes;
            copy = it->second;
        }
    });
    if (other_cases > 1) {
        return fail(err::Schema{"Alias '" + ident.value + "' is ambiguous: the list has " +
                                std::to_string(other_cases) + " aliases of that name in other letter cases"});
    }
    // Not an alias at all: it is planned as a column named exactly as written.
    if (!aliased) return LogicalExpr::column(ident.value);
    // An alias that exists but does not fit the budget or the depth limit fails the statement
    // instead of falling back to a column.
    if (!copy) {
        return fail(err::SqlNotSupported{"Aliases that expand beyond " + std::to_string(kMaxAliasNodes) +
                                             " expression nodes or " + std::to_string(kMaxTreeDepth) + " levels",
                                         "Refer to fewer or smaller aliases"});
    }
    return *std::move(copy);
}

Result<LogicalExpr> ExprPlanner::plan_function(const ast::Function& call, std::size_t depth) {
    std::vector<LogicalExpr> args;
    if (const auto* list = std::get_if<ast::ArgList>(&call.args)) {
        for (const ast::FunctionArg& arg : list->args) {
            const auto* value = std::get_if<ast::Box<ast::Expr>>(&arg.value);
            // Only positional expression arguments are kept; named arguments and arguments of
            // other kinds are left out of args, and a call with no argument list plans with none.
            if (arg.name || !value) continue;
            VYK_ASSIGN(auto planned, plan(**value, depth + 1));
            args.push_back(std::move(planned));
        }
    }
    // Lookup uses the upper-cased printed name, so upper(x) and Upper(x) both match UPPER, by a
    // linear scan over the 22 entries.
    std::string name = to_upper(to_sql(call.name));
    for (const NamedFunction& f : kScalarFunctions) {
        if (f.name == name) return LogicalExpr{LogicalExpr::ScalarFunc{f.func, std::move(args)}};
    }
    // Any name not in the table, COUNT or a user function alike, stays a generic Function under
    // its upper-case name, with the planned arguments.
    return LogicalExpr{LogicalExpr::Function{std::move(name), std::move(args)}};
}

Result<LogicalExpr> plan_expr(const AliasMap& aliases, const ast::Expr& expr) {
    // Each call starts a fresh budget and passes no column set, so every identifier that names an
    // alias expands.
    AliasBudget budget;
    return ExprPlanner(aliases, budget).plan(expr);
}

}  // namespace vyk::sql
