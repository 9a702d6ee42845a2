/*
 * Renders a syntax-tree node as one line of structural text by overload resolution: each public
 * debug_string makes a fresh Dumper and calls dump on the node, and dump recurses into every field
 * through overloads for strings, booleans, chars, vectors, optionals, Boxes and variants, plus one
 * overload per node type. Each node type picks one of three shapes: Fields for named fields, tuple
 * for a single payload, unit for a bare name. Fields writes its header when built and its closing
 * brace when destroyed, so every field chain is one full expression whose output is complete
 * before the next statement writes. The keyword-like enumerations are rendered through debug_name,
 * strings through debug_quote.
 */
#include "query/parser/debug.hpp"

#include "common/error.hpp"

namespace vyk::sql {

namespace {

using namespace ast;

// Appends the rendering of nodes to one string.
class Dumper {
public:
    // Every dump call appends here and nothing is ever removed, so the text comes out in the order
    // the calls are made; render_debug moves it out once the walk ends.
    std::string out;

    // Writes `Kind { a: x, b: y }` field by field; closes on destruction.
    class Fields {
    public:
        // The header goes out at once, before any field, so a node with no fields still renders as
        // `Kind {}` when the destructor adds the brace.
        Fields(Dumper& d, std::string_view kind) : d_(d) {
            d_.out += kind;
            d_.out += " {";
        }
        // The first field is preceded by a space, each later one by ", ". The value is dumped
        // through the enclosing Dumper, so a nested node writes its whole rendering between this
        // field's label and the next separator. Returning *this lets the calls chain.
        template <class T>
        Fields& operator()(std::string_view field, const T& value) {
            d_.out += first_ ? " " : ", ";
            first_ = false;
            d_.out += field;
            d_.out += ": ";
            d_.dump(value);
            return *this;
        }
        // Closing depends on whether any field was written: none gives `Kind {}`, one or more give
        // `Kind { a: x }`. Because this runs when the temporary dies, the brace lands at the end
        // of the full expression that made it.
        ~Fields() { d_.out += first_ ? "}" : " }"; }

    private:
        // A reference to the Dumper that owns the output; a Fields must not outlive it.
        Dumper& d_;
        // True until the first field is written; it chooses both the separator and the closing
        // form.
        bool first_ = true;
    };

    // Gives `Kind(payload)`, where the payload is rendered by whichever dump overload fits its
    // type.
    template <class T>
    void tuple(std::string_view kind, const T& payload) {
        out += kind;
        out += '(';
        dump(payload);
        out += ')';
    }
    // Gives the bare kind name with no brackets, for nodes that carry nothing.
    void unit(std::string_view kind) { out += kind; }

    // ---- generic shapes ----

    void dump(const std::string& text) { out += debug_quote(text); }
    // Booleans render as the words true and false, not as digits.
    void dump(bool value) { out += value ? "true" : "false"; }
    // A char goes in single quotes, with a backslash before a quote or backslash, so `'` gives
    // `'\''` and `"` gives `'"'`.
    void dump(char c) {
        out += '\'';
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
        out += '\'';
    }
    // Gives `[a, b]`; an empty vector gives `[]`.
    template <class T>
    void dump(const std::vector<T>& items) {
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ", ";
            dump(items[i]);
        }
        out += ']';
    }
    // A present optional is wrapped as `Some(x)`, an absent one is the bare word None.
    template <class T>
    void dump(const std::optional<T>& value) {
        if (value) {
            tuple("Some", *value);
        } else {
            out += "None";
        }
    }
    // A Box leaves no trace in the output: only the pointee is rendered.
    template <class T>
    void dump(const Box<T>& node) { dump(*node); }
    // The visitor picks the dump overload for the active alternative, whose own rendering carries
    // the kind name; the variant adds no wrapper of its own.
    template <class... Ts>
    void dump(const std::variant<Ts...>& node) {
        std::visit([this](const auto& alternative) { this->dump(alternative); }, node);
    }

    // ---- names, types, values ----

    void dump(const Ident& ident) {
        // The two forms differ: a quoted identifier renders its quote character as a field, e.g.
        // `Ident { value: "a", quote: '"' }`, an unquoted one is just `Ident("a")`.
        if (ident.quote) {
            Fields(*this, "Ident")("value", ident.value)("quote", *ident.quote);
        } else {
            tuple("Ident", ident.value);
        }
    }
    void dump(const ObjectName& name) { tuple("ObjectName", name.parts); }
    void dump(const DataType& type) { Fields(*this, "DataType")("name", type.name)("params", type.params); }
    // Value is only a wrapper around its variant and adds no name of its own.
    void dump(const Value& value) { dump(value.node); }
    void dump(const Number& v) { tuple("Number", v.text); }
    void dump(const SingleQuotedString& v) { tuple("SingleQuotedString", v.value); }
    void dump(const NationalString& v) { tuple("NationalString", v.value); }
    void dump(const HexString& v) { tuple("HexString", v.digits); }
    void dump(const DollarQuotedString& v) { Fields(*this, "DollarQuotedString")("value", v.value)("tag", v.tag); }
    void dump(const Boolean& v) { tuple("Boolean", v.value); }
    void dump(const Null&) { unit("Null"); }
    void dump(const Placeholder& v) { tuple("Placeholder", v.text); }

    // ---- expressions ----

    void dump(BinaryOperator op) { out += debug_name(op); }
    void dump(UnaryOperator op) { out += debug_name(op); }
    void dump(const Expr& expr) { dump(expr.node); }
    void dump(const Identifier& e) { tuple("Identifier", e.ident); }
    void dump(const CompoundIdentifier& e) { tuple("CompoundIdentifier", e.parts); }
    // A literal expression is labelled "Value", not "Literal".
    void dump(const Literal& e) { tuple("Value", e.value); }
    void dump(const BinaryOp& e) { Fields(*this, "BinaryOp")("left", e.left)("op", e.op)("right", e.right); }
    void dump(const UnaryOp& e) { Fields(*this, "UnaryOp")("op", e.op)("expr", e.expr); }
    void dump(const Nested& e) { tuple("Nested", e.expr); }
    void dump(const IsNull& e) { tuple("IsNull", e.expr); }
    void dump(const IsNotNull& e) { tuple("IsNotNull", e.expr); }
    void dump(const InList& e) { Fields(*this, "InList")("expr", e.expr)("list", e.list)("negated", e.negated); }
    void dump(const InSubquery& e) {
        Fields(*this, "InSubquery")("expr", e.expr)("subquery", e.subquery)("negated", e.negated);
    }
    void dump(const Between& e) {
        Fields(*this, "Between")("expr", e.expr)("negated", e.negated)("low", e.low)("high", e.high);
    }
    // The kind label is chosen from case_insensitive, so ILIKE and LIKE share one node type but
    // render as ILike and Like; negated comes before expr in the field order.
    void dump(const Like& e) {
        Fields(*this, e.case_insensitive ? "ILike" : "Like")("negated", e.negated)("expr", e.expr)(
            "pattern", e.pattern)("escape", e.escape);
    }
    void dump(const WhenClause& w) { Fields(*this, "When")("condition", w.condition)("result", w.result); }
    void dump(const Case& e) {
        Fields(*this, "Case")("operand", e.operand)("when", e.when)("else_result", e.else_result);
    }
    void dump(const Cast& e) {
        Fields(*this, "Cast")("expr", e.expr)("data_type", e.data_type)("double_colon", e.double_colon);
    }
    void dump(const Exists& e) { tuple("Exists", e.subquery); }
    void dump(const Subquery& e) { tuple("Subquery", e.query); }
    void dump(const Tuple& e) { tuple("Tuple", e.items); }
    void dump(const Wildcard&) { unit("Wildcard"); }
    void dump(const QualifiedWildcard& w) { tuple("QualifiedWildcard", w.qualifier); }
    // A named argument renders as `Named { name: ..., arg: ... }`, an unnamed one as
    // `Unnamed(...)`.
    void dump(const FunctionArg& a) {
        if (a.name) {
            Fields(*this, "Named")("name", *a.name)("arg", a.value);
        } else {
            tuple("Unnamed", a.value);
        }
    }
    // An empty argument list renders as None, the same text as an absent optional.
    void dump(const NoArgs&) { unit("None"); }
    // The Fields temporary dies at the end of its own statement, so its " }" is written before the
    // closing parenthesis, e.g. `List(ArgList { distinct: false, args: [] })`.
    void dump(const ArgList& a) {
        out += "List(";
        Fields(*this, "ArgList")("distinct", a.distinct)("args", a.args);
        out += ')';
    }
    // A subquery argument uses the same "Subquery" label as a subquery expression.
    void dump(const SubqueryArg& a) { tuple("Subquery", a.query); }
    void dump(const Function& f) { Fields(*this, "Function")("name", f.name)("args", f.args); }

    // ---- queries ----

    void dump(const SelectItem& item) { dump(item.node); }
    void dump(const UnnamedExpr& item) { tuple("UnnamedExpr", item.expr); }
    void dump(const ExprWithAlias& item) { Fields(*this, "ExprWithAlias")("expr", item.expr)("alias", item.alias); }
    void dump(const TableFactor& factor) { dump(factor.node); }
    void dump(const Table& t) { Fields(*this, "Table")("name", t.name)("alias", t.alias); }
    void dump(const Derived& t) { Fields(*this, "Derived")("subquery", t.subquery)("alias", t.alias); }
    // The member is named join, but the field label is table_with_joins.
    void dump(const NestedJoin& t) { Fields(*this, "NestedJoin")("table_with_joins", t.join)("alias", t.alias); }
    void dump(const JoinConstraint& c) { dump(c.node); }
    void dump(const JoinOn& c) { tuple("On", c.expr); }
    void dump(const JoinUsing& c) { tuple("Using", c.columns); }
    void dump(const JoinNatural&) { unit("Natural"); }
    void dump(const JoinNoConstraint&) { unit("None"); }
    // Only the cross and apply kinds with no constraint render as a bare kind name; every other
    // pairing, including those kinds with a constraint, renders as `Kind(constraint)`, where an
    // empty constraint shows as None.
    void dump(const JoinOperator& op) {
        if (std::holds_alternative<JoinNoConstraint>(op.constraint.node) &&
            (op.kind == JoinKind::Cross || op.kind == JoinKind::CrossApply || op.kind == JoinKind::OuterApply)) {
            unit(debug_name(op.kind));
        } else {
            tuple(debug_name(op.kind), op.constraint);
        }
    }
    void dump(const Join& j) { Fields(*this, "Join")("relation", j.relation)("join_operator", j.op); }
    void dump(const TableWithJoins& t) { Fields(*this, "TableWithJoins")("relation", t.relation)("joins", t.joins); }
    // A GROUP BY ALL renders as All and ignores exprs; otherwise the list is wrapped in
    // Expressions.
    void dump(const GroupBy& g) {
        if (g.all) {
            unit("All");
        } else {
            tuple("Expressions", g.exprs);
        }
    }
    void dump(const Select& s) {
        Fields(*this, "Select")("distinct", s.distinct)("projection", s.projection)("from", s.from)(
            "selection", s.selection)("group_by", s.group_by)("having", s.having);
    }
    void dump(const SetOperation& s) {
        Fields(*this, "SetOperation")("op", s.op)("all", s.all)("left", s.left)("right", s.right);
    }
    void dump(SetOperator op) { out += debug_name(op); }
    void dump(const Values& v) { tuple("Values", v.rows); }
    // A query that is a set-expression body is labelled "Query".
    void dump(const QueryBody& q) { tuple("Query", q.query); }
    void dump(const SetExpr& s) { dump(s.node); }
    void dump(const OrderByExpr& o) {
        Fields(*this, "OrderByExpr")("expr", o.expr)("asc", o.asc)("nulls_first", o.nulls_first);
    }
    void dump(const Cte& c) { Fields(*this, "Cte")("alias", c.alias)("query", c.query); }
    void dump(const With& w) { Fields(*this, "With")("recursive", w.recursive)("ctes", w.ctes); }
    void dump(const Query& q) {
        Fields(*this, "Query")("with", q.with)("body", q.body)("order_by", q.order_by)("limit", q.limit)(
            "offset", q.offset);
    }

    // ---- data-changing statements ----

    void dump(const Insert& s) { Fields(*this, "Insert")("table", s.table)("columns", s.columns)("source", s.source); }
    void dump(const AssignmentTarget& t) {
        Fields(*this, "AssignmentTarget")("names", t.names)("parenthesized", t.parenthesized);
    }
    void dump(const Assignment& a) { Fields(*this, "Assignment")("target", a.target)("value", a.value); }
    void dump(const Update& s) {
        Fields(*this, "Update")("table", s.table)("assignments", s.assignments)("from", s.from)("selection",
                                                                                                s.selection);
    }
    void dump(const Delete& s) { Fields(*this, "Delete")("from", s.from)("selection", s.selection); }

    // ---- schema statements ----

    void dump(const ColumnOption& o) { dump(o.node); }
    void dump(const NotNullOption&) { unit("NotNull"); }
    void dump(const NullOption&) { unit("Null"); }
    void dump(const DefaultOption& o) { tuple("Default", o.value); }
    void dump(const PrimaryKeyOption&) { unit("PrimaryKey"); }
    void dump(const UniqueOption&) { unit("Unique"); }
    void dump(const ReferencesOption& o) { Fields(*this, "References")("table", o.table)("columns", o.columns); }
    void dump(const CheckOption& o) { tuple("Check", o.expr); }
    void dump(const ColumnDef& c) {
        Fields(*this, "ColumnDef")("name", c.name)("data_type", c.data_type)("options", c.options);
    }
    void dump(const PrimaryKeyConstraint& c) { tuple("PrimaryKey", c.columns); }
    void dump(const UniqueConstraint& c) { tuple("Unique", c.columns); }
    void dump(const ForeignKeyConstraint& c) {
        Fields(*this, "ForeignKey")("columns", c.columns)("foreign_table", c.foreign_table)("referred_columns",
                                                                                            c.referred_columns);
    }
    void dump(const CheckConstraint& c) { tuple("Check", c.expr); }
    // The constraint field is the variant itself, so its text is that of the active constraint
    // kind.
    void dump(const TableConstraint& c) { Fields(*this, "TableConstraint")("name", c.name)("constraint", c.node); }
    void dump(const SqlOption& o) { Fields(*this, "SqlOption")("name", o.name)("value", o.value); }
    void dump(const CreateTable& s) {
        Fields(*this, "CreateTable")("or_replace", s.or_replace)("temporary", s.temporary)(
            "if_not_exists", s.if_not_exists)("name", s.name)("columns", s.columns)("constraints", s.constraints)(
            "with_options", s.with_options)("like", s.like)("query", s.query);
    }
    void dump(const CreateIndex& s) {
        // using_method is labelled "using" in the output.
        Fields(*this, "CreateIndex")("name", s.name)("table", s.table)("unique", s.unique)(
            "concurrently", s.concurrently)("if_not_exists", s.if_not_exists)("using", s.using_method)(
            "columns", s.columns)("predicate", s.predicate);
    }
    void dump(const AlterTableOperation& o) { dump(o.node); }
    void dump(const AddColumn& o) { Fields(*this, "AddColumn")("if_not_exists", o.if_not_exists)("column", o.column); }
    void dump(const DropColumn& o) {
        Fields(*this, "DropColumn")("name", o.name)("if_exists", o.if_exists)("cascade", o.cascade);
    }
    void dump(const RenameColumn& o) { Fields(*this, "RenameColumn")("old_name", o.old_name)("new_name", o.new_name); }
    void dump(const RenameTable& o) { Fields(*this, "RenameTable")("new_name", o.new_name); }
    void dump(const AddConstraint& o) { tuple("AddConstraint", o.constraint); }
    void dump(const DropConstraint& o) {
        Fields(*this, "DropConstraint")("name", o.name)("if_exists", o.if_exists)("cascade", o.cascade);
    }
    void dump(const SetNotNull&) { unit("SetNotNull"); }
    void dump(const DropNotNull&) { unit("DropNotNull"); }
    void dump(const SetDefault& c) { tuple("SetDefault", c.value); }
    void dump(const DropDefault&) { unit("DropDefault"); }
    void dump(const SetDataType& c) { tuple("SetDataType", c.data_type); }
    void dump(const AlterColumn& o) { Fields(*this, "AlterColumn")("column", o.column)("change", o.change); }
    void dump(const AlterTable& s) {
        Fields(*this, "AlterTable")("name", s.name)("if_exists", s.if_exists)("operations", s.operations);
    }
    void dump(ObjectType type) { out += debug_name(type); }
    void dump(const Drop& s) {
        Fields(*this, "Drop")("object_type", s.object_type)("if_exists", s.if_exists)("names", s.names)(
            "cascade", s.cascade)("restrict", s.restrict)("purge", s.purge);
    }
    void dump(const FunctionParam& p) { Fields(*this, "FunctionParam")("name", p.name)("data_type", p.data_type); }
    void dump(const CreateFunction& s) {
        Fields(*this, "CreateFunction")("or_replace", s.or_replace)("temporary", s.temporary)("name", s.name)(
            "params", s.params)("returns", s.returns)("language", s.language)("body", s.body);
    }
    void dump(TriggerPeriod period) { out += debug_name(period); }
    void dump(TriggerObject object) { out += debug_name(object); }
    // An event with no columns is a bare kind name; with columns it becomes `Kind([...])`.
    void dump(const TriggerEvent& e) {
        if (e.columns.empty()) {
            unit(debug_name(e.kind));
        } else {
            tuple(debug_name(e.kind), e.columns);
        }
    }
    void dump(const CreateTrigger& s) {
        Fields(*this, "CreateTrigger")("or_replace", s.or_replace)("name", s.name)("period", s.period)(
            "events", s.events)("table", s.table)("for_each", s.for_each)("condition", s.condition)(
            "exec_procedure", s.exec_procedure)("function", s.function)("args", s.args);
    }
    void dump(const CreateSchema& s) { Fields(*this, "CreateSchema")("name", s.name)("if_not_exists", s.if_not_exists); }
    void dump(const ShowTables&) { unit("ShowTables"); }
    void dump(const Statement& s) { dump(s.node); }
};

// A fresh Dumper per call, so no output carries over between renderings.
template <class T>
std::string render_debug(const T& node) {
    Dumper dumper;
    dumper.dump(node);
    return std::move(dumper.out);
}

}  // namespace

// Each public entry renders one node kind from the root down through the shared template.
std::string debug_string(const ast::Expr& expr) { return render_debug(expr); }
std::string debug_string(const ast::Value& value) { return render_debug(value); }
std::string debug_string(const ast::SelectItem& item) { return render_debug(item); }
std::string debug_string(const ast::TableFactor& factor) { return render_debug(factor); }
std::string debug_string(const ast::JoinOperator& op) { return render_debug(op); }
std::string debug_string(const ast::Query& query) { return render_debug(query); }
std::string debug_string(const ast::AlterTableOperation& operation) { return render_debug(operation); }
std::string debug_string(const ast::Statement& statement) { return render_debug(statement); }

}  // namespace vyk::sql
