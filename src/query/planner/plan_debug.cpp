/*
 * Renders logical plans, physical plans and physical expressions as debug text of the form `Kind {
 * field: value, ... }`, with lists in brackets, options as Some(...) or None and strings through
 * quote_text. An overload set of `item` turns each field value into text, and `Fields` joins the
 * name and value pairs of one node. `SharedNodes` and `statement_node` hold the node texts that
 * both plans share, and the concepts `SharedNode` and `StatementNode` route those nodes from the
 * std::visit overload sets. A child node is reached through item on its unique_ptr, which calls
 * debug_string again, so the text of a whole tree comes from one top-level call.
 */
#include "query/planner/plan_debug.hpp"

#include <array>

#include "common/overloaded.hpp"
#include "query/planner/text_form.hpp"

namespace vyk::sql {

namespace {

// The debug text of the values a plan holds, one overload per type, so that
// lists and options of any of them render through one template each.
std::string item(const std::string& s) { return quote_text(s); }
// Bool has its own overload so that flags print as the words true and false, not as 1 or 0 through
// the std::uint64_t overload.
std::string item(bool b) { return b ? "true" : "false"; }
std::string item(std::uint64_t n) { return std::to_string(n); }
std::string item(const LogicalExpr& e) { return text_form(e); }
std::string item(const PhysicalExpr& e) { return debug_string(e); }
std::string item(BinaryOperator op) { return std::string(debug_name(op)); }
std::string item(ScalarFunction f) { return std::string(debug_name(f)); }
std::string item(AggregateFunction f) { return std::string(debug_name(f)); }
std::string item(AggregateMode m) { return std::string(debug_name(m)); }
std::string item(JoinType t) { return std::string(debug_name(t)); }
// Children are dereferenced unconditionally, so every child pointer of a node rendered here must
// be set.
std::string item(const std::unique_ptr<LogicalPlan>& p) { return debug_string(*p); }
std::string item(const std::unique_ptr<PhysicalPlan>& p) { return debug_string(*p); }

// These are declared ahead because calls such as item(p.alias) on a std::optional are looked up
// where they are written. Argument-dependent lookup would search only namespace std and would not
// find overloads in this anonymous namespace.
template <class T>
std::string item(const std::vector<T>& list);
template <class T>
std::string item(const std::optional<T>& option);

std::string item(const ProjectionItem& p) { return "(" + item(p.expr) + ", " + item(p.alias) + ")"; }
std::string item(const AggregateExpr& a) {
    return "AggregateExpr { func: " + item(a.func) + ", arg: " + item(a.arg) + ", alias: " + item(a.alias) + " }";
}
std::string item(const SortKey& k) {
    return "SortKey { expr: " + item(k.expr) + ", ascending: " + item(k.ascending) +
           ", nulls_first: " + item(k.nulls_first) + " }";
}
std::string item(const LogicalAssignment& a) { return "(" + item(a.column) + ", " + item(a.value) + ")"; }
std::string item(const PhysicalAssignment& a) { return "(" + item(a.column) + ", " + item(a.value) + ")"; }
std::string item(const AggregateSpec& s) {
    return "AggregateSpec { output_name: " + item(s.output_name) + ", input: " + item(s.input) +
           ", func: " + item(s.func) + ", counts_rows: " + item(s.counts_rows) + " }";
}
std::string item(const JoinKey& k) { return "(" + item(k.left) + ", " + item(k.right) + ")"; }
std::string item(const PhysicalSortKey& k) {
    return "SortKey { column: " + item(k.column) + ", ascending: " + item(k.ascending) +
           ", nulls_first: " + item(k.nulls_first) + " }";
}
std::string item(const ColumnDefinition& c) { return "(" + item(c.name) + ", " + item(c.type) + ")"; }
// at() turns an enumerator outside the name table into a std::out_of_range exception instead of a
// read past the table's end. The same holds for the two overloads below.
std::string item(TriggerTiming t) { return std::string(kTriggerTimingNames.at(static_cast<size_t>(t))); }
std::string item(TriggerOperation o) { return std::string(kTriggerOperationNames.at(static_cast<size_t>(o))); }
std::string item(TriggerForEach f) { return std::string(kTriggerForEachNames.at(static_cast<size_t>(f))); }
// Without this overload, a std::uint32_t argument would convert equally well to bool and to
// std::uint64_t, and the call would be ambiguous.
std::string item(std::uint32_t n) { return std::to_string(n); }

// Each strategy is written with the name of its alternative and, where it has them, its numbers,
// for example "Replication { factor: 3 }" or "ErasureCoding { k: 4, m: 2 }".
std::string item(const DistributionStrategy& s) {
    using D = DistributionStrategy;
    return std::visit(Overloaded{
                          [](const D::PureSharding&) { return std::string("PureSharding"); },
                          [](const D::Replication& r) {
                              return "Replication { factor: " + std::to_string(r.factor) + " }";
                          },
                          [](const D::ErasureCoding& e) {
                              return "ErasureCoding { k: " + std::to_string(e.k) +
                                     ", m: " + std::to_string(e.m) + " }";
                          },
                      },
                      s.node);
}
std::string item(const TierPolicy& t) {
    return "TierPolicy { retention_days: " + item(t.retention_days) + ", strategy: " + item(t.strategy) + " }";
}
std::string item(const TablePolicy& p) {
    return "TablePolicy { hot: " + item(p.hot) + ", warm: " + item(p.warm) + ", cold: " + item(p.cold) + " }";
}
// Each operation is written as its alternative's name with that alternative's own fields. Column
// names go through item, so they are quoted.
std::string item(const AlterOperation& o) {
    using A = AlterOperation;
    return std::visit(Overloaded{
                          [](const A::AddColumn& a) {
                              return "AddColumn { column: " + item(a.column) + ", type: " + item(a.type) + " }";
                          },
                          [](const A::DropColumn& d) { return "DropColumn { column: " + item(d.column) + " }"; },
                          [](const A::RenameColumn& r) {
                              return "RenameColumn { old_name: " + item(r.old_name) +
                                     ", new_name: " + item(r.new_name) + " }";
                          },
                      },
                      o.node);
}

// These templates are defined after every non-template overload so that unqualified lookup in
// their bodies sees them all. For element types from namespace std, such as std::string, lookup at
// instantiation would search only std and miss them.
template <class T>
std::string item(const std::vector<T>& list) {
    // The separator goes before every element but the first, so {1, 2, 3} gives "[1, 2, 3]" and an
    // empty list gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += item(list[i]);
    }
    return out + "]";
}

template <class T>
std::string item(const std::optional<T>& option) {
    // An option nests through item, so an empty option gives "None" and one holding the string a
    // gives "Some(" then a's quoted text then ")".
    return option ? "Some(" + item(*option) + ")" : "None";
}

// `Kind { name: value, ... }` from (name, text) pairs.
struct Fields {
    // The text grows with each add call. `first` picks the opening " { " for the first field and
    // ", " for every later one.
    std::string text;
    bool first = true;

    explicit Fields(std::string_view kind) : text(kind) {}
    template <class T>
    Fields& add(std::string_view name, const T& value) {
        text += first ? " { " : ", ";
        first = false;
        text += name;
        text += ": ";
        // The value goes back through the item overload set, so nested nodes, lists and options
        // render recursively in the same form.
        text += item(value);
        return *this;
    }
    // The closing " }" is appended whatever was added. Every use in this file calls add at least
    // once before done. For example, Fields("Limit").add("limit", 10).add("offset", 0) gives
    // "Limit { limit: 10, offset: 0 }".
    std::string done() const { return text + " }"; }
};

// The nodes that a logical and a physical plan both have, each its own type
// in either plan but with the same fields and so the same text.
template <class Plan>
struct SharedNodes {
    static std::string text(const typename Plan::Filter& f) {
        return Fields("Filter").add("predicate", f.predicate).add("input", f.input).done();
    }
    static std::string text(const typename Plan::Sort& s) {
        return Fields("Sort").add("keys", s.keys).add("input", s.input).done();
    }
    static std::string text(const typename Plan::Limit& l) {
        return Fields("Limit").add("limit", l.limit).add("offset", l.offset).add("input", l.input).done();
    }
    static std::string text(const typename Plan::Insert& i) {
        return Fields("Insert").add("table_name", i.table_name).add("columns", i.columns).add("rows", i.rows).done();
    }
    static std::string text(const typename Plan::Update& u) {
        return Fields("Update")
            .add("table_name", u.table_name)
            .add("assignments", u.assignments)
            .add("selection", u.selection)
            .done();
    }
    static std::string text(const typename Plan::Delete& d) {
        return Fields("Delete").add("table_name", d.table_name).add("selection", d.selection).done();
    }
};

// The concept holds for exactly the node types that SharedNodes<Plan> has a text overload for.
// This keeps the generic lambda in each visit from claiming any other alternative.
template <class Node, class Plan>
concept SharedNode = requires(const Node& node) { SharedNodes<Plan>::text(node); };

// The statement nodes, one type in both plans.
std::string statement_node(const DropTable& d) {
    return Fields("DropTable").add("name", d.name).add("if_exists", d.if_exists).done();
}
std::string statement_node(const CreateTable& c) {
    return Fields("CreateTable")
        .add("table_name", c.table_name)
        .add("columns", c.columns)
        .add("policy", c.policy)
        .add("if_not_exists", c.if_not_exists)
        .done();
}
std::string statement_node(const CreateIndex& c) {
    return Fields("CreateIndex")
        .add("table_name", c.table_name)
        .add("index_name", c.index_name)
        .add("columns", c.columns)
        .add("if_not_exists", c.if_not_exists)
        .done();
}
std::string statement_node(const DropIndex& d) {
    return Fields("DropIndex")
        .add("table_name", d.table_name)
        .add("index_name", d.index_name)
        .add("if_exists", d.if_exists)
        .done();
}
std::string statement_node(const AlterTable& a) {
    return Fields("AlterTable").add("table_name", a.table_name).add("operation", a.operation).done();
}
std::string statement_node(const CreateFunction& f) {
    return Fields("CreateFunction")
        .add("name", f.name)
        .add("params", f.params)
        .add("return_type", f.return_type)
        .add("language", f.language)
        .add("body", f.body)
        .done();
}
std::string statement_node(const CreateTrigger& t) {
    return Fields("CreateTrigger")
        .add("name", t.name)
        .add("table_name", t.table_name)
        .add("function", t.function)
        .add("timing", t.timing)
        .add("operation", t.operation)
        .add("for_each", t.for_each)
        .done();
}
std::string statement_node(const CreateJob& j) {
    return Fields("CreateJob").add("name", j.name).add("schedule", j.schedule).add("function", j.function).done();
}
std::string statement_node(const DropFunction& d) {
    return Fields("DropFunction").add("name", d.name).add("if_exists", d.if_exists).done();
}
std::string statement_node(const DropTrigger& d) {
    return Fields("DropTrigger").add("name", d.name).add("if_exists", d.if_exists).done();
}
std::string statement_node(const DropJob& d) {
    return Fields("DropJob").add("name", d.name).add("if_exists", d.if_exists).done();
}

// This concept constrains the generic lambda to the statement node types. A plan alternative that
// matches none of the lambdas in a visit makes the visit fail to compile, so it cannot fall
// through silently.
template <class T>
concept StatementNode = requires(const T& node) { statement_node(node); };

}  // namespace

// A column prints by position, as Column(3), and a literal prints through text_form. BinaryOp
// children go through item(const PhysicalExpr&), which calls back here. IsNull and IsNotNull use a
// call form instead of Fields.
std::string debug_string(const PhysicalExpr& expr) {
    using E = PhysicalExpr;
    return std::visit(
        Overloaded{
            [](const E::Column& c) { return "Column(" + std::to_string(c.index) + ")"; },
            [](const E::Literal& l) { return "Literal(" + text_form(l.value) + ")"; },
            [](const E::BinaryOp& b) {
                return Fields("BinaryOp").add("left", *b.left).add("op", b.op).add("right", *b.right).done();
            },
            [](const E::IsNull& n) { return "IsNull(" + debug_string(*n.operand) + ")"; },
            [](const E::IsNotNull& n) { return "IsNotNull(" + debug_string(*n.operand) + ")"; },
            [](const E::ScalarFunc& f) {
                return Fields("ScalarFunc").add("func", f.func).add("args", f.args).done();
            },
        },
        expr.node);
}

// Unlike the physical scan, the logical TableScan lists its alias. The nodes that both plans
// share, and the statement nodes, go through the constrained generic lambdas. Non-template lambdas
// for the other kinds win over those lambdas in overload resolution.
std::string debug_string(const LogicalPlan& plan) {
    using P = LogicalPlan;
    return std::visit(
        Overloaded{
            [](const P::TableScan& s) {
                return Fields("TableScan")
                    .add("table_name", s.table_name)
                    .add("projection", s.projection)
                    .add("files", s.files)
                    .add("filter", s.filter)
                    .add("alias", s.alias)
                    .done();
            },
            [](const P::Projection& p) { return Fields("Projection").add("exprs", p.exprs).add("input", p.input).done(); },
            [](const P::Aggregate& a) {
                return Fields("Aggregate")
                    .add("group_by", a.group_by)
                    .add("aggregates", a.aggregates)
                    .add("mode", a.mode)
                    .add("input", a.input)
                    .done();
            },
            [](const P::Join& j) {
                return Fields("Join")
                    .add("on", j.on)
                    .add("join_type", j.join_type)
                    .add("left", j.left)
                    .add("right", j.right)
                    .done();
            },
            []<SharedNode<P> N>(const N& n) { return SharedNodes<P>::text(n); },
            []<StatementNode N>(const N& n) { return statement_node(n); },
        },
        plan.node);
}

// Filter, Sort, Limit, Insert, Update and Delete reach SharedNodes<PhysicalPlan> through the
// constrained lambda. Projection's field list includes its names, which the logical form lacks.
std::string debug_string(const PhysicalPlan& plan) {
    using P = PhysicalPlan;
    return std::visit(
        Overloaded{
            [](const P::TableScan& s) {
                return Fields("TableScan")
                    .add("table_name", s.table_name)
                    .add("projection", s.projection)
                    .add("files", s.files)
                    .add("filter", s.filter)
                    .done();
            },
            [](const P::HashJoin& j) {
                return Fields("HashJoin")
                    .add("keys", j.keys)
                    .add("join_type", j.join_type)
                    .add("left", j.left)
                    .add("right", j.right)
                    .done();
            },
            [](const P::HashAggregate& a) {
                return Fields("HashAggregate")
                    .add("group_by", a.group_by)
                    .add("aggregates", a.aggregates)
                    .add("mode", a.mode)
                    .add("input", a.input)
                    .done();
            },
            [](const P::Projection& p) {
                return Fields("Projection").add("exprs", p.exprs).add("names", p.names).add("input", p.input).done();
            },
            []<SharedNode<P> N>(const N& n) { return SharedNodes<P>::text(n); },
            []<StatementNode N>(const N& n) { return statement_node(n); },
            [](const P::GridExchange&) { return std::string("GridExchange"); },
            [](const P::ShuffleWriter& s) { return Fields("ShuffleWriter").add("input", s.input).done(); },
        },
        plan.node);
}

// The entries follow PhysicalPlan::Kind in tag order, and the array length of 23 equals the kind
// count. Adding a kind means adding its name at the same position.
std::string_view debug_name(PhysicalPlan::Kind kind) {
    static constexpr std::array<std::string_view, 23> kNames = {
        "TableScan", "HashJoin", "HashAggregate", "Sort", "Projection", "Limit", "Insert",
        "Update", "Delete", "DropTable", "CreateTable", "CreateIndex", "DropIndex",
        "AlterTable", "CreateFunction", "CreateTrigger", "CreateJob", "DropFunction",
        "DropTrigger", "DropJob", "GridExchange", "ShuffleWriter", "Filter"};
    // at() throws std::out_of_range for a value beyond the last kind rather than reading outside
    // the array.
    return kNames.at(static_cast<size_t>(kind));
}

}  // namespace vyk::sql
