/*
 * Turns syntax-tree nodes back into SQL text. Each public to_sql overload passes one node to
 * render, which builds a fresh Printer. The Printer's print overloads append to a single string,
 * and std::visit sends each variant to the overload for its current alternative. The output is
 * canonical: keywords upper-case, single blanks between parts, and clauses in a fixed order.
 * Identifiers and strings are re-quoted with any embedded quote character doubled. Printing
 * recurses as deep as the tree, and parser.hpp bounds that depth.
 */
#include "query/parser/printer.hpp"

#include <string_view>

namespace vyk::sql {

namespace {

using namespace ast;

// Appends the SQL text of nodes to one string.
class Printer {
public:
    // This is the text built so far; render moves it out once the node is printed.
    std::string out;

    // The separator goes only between items, so an empty vector appends nothing. Parts a, b, c
    // with "." give a.b.c.
    template <class T>
    void list(const std::vector<T>& items, std::string_view separator = ", ") {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += separator;
            print(items[i]);
        }
    }

    // An empty vector still prints "()". For example, a function with no parameters prints as f().
    template <class T>
    void parenthesized(const std::vector<T>& items) {
        out += '(';
        list(items);
        out += ')';
    }

    // Each quote character inside the text is doubled. The text a"b with quote " gives "a""b".
    void quoted(std::string_view text, char quote) {
        out += quote;
        for (char c : text) {
            if (c == quote) out += quote;
            out += c;
        }
        out += quote;
    }

    // Each alternative of a visited variant needs its own print overload here, or this does not
    // compile.
    template <class... Ts>
    void print(const std::variant<Ts...>& node) {
        std::visit([this](const auto& alternative) { this->print(alternative); }, node);
    }
    template <class T>
    void print(const Box<T>& node) { print(*node); }

    // ---- names, types, values ----

    void print(const Ident& ident) {
        // Unquoted names are printed verbatim, with no check against reserved words.
        if (ident.quote) {
            quoted(ident.value, *ident.quote);
        } else {
            out += ident.value;
        }
    }
    void print(const ObjectName& name) { list(name.parts, "."); }
    void print(const std::string& text) { out += text; }
    // Parameters are joined by "," without a blank, as in NUMERIC(10,2).
    void print(const DataType& type) {
        out += type.name;
        if (!type.params.empty()) {
            out += '(';
            list(type.params, ",");
            out += ')';
        }
    }
    void print(const Value& value) { print(value.node); }
    void print(const Number& v) { out += v.text; }
    void print(const SingleQuotedString& v) { quoted(v.value, '\''); }
    void print(const NationalString& v) {
        out += 'N';
        quoted(v.value, '\'');
    }
    void print(const HexString& v) {
        out += 'X';
        quoted(v.digits, '\'');
    }
    // The body is printed unescaped between two copies of the tag delimiter; tag x gives
    // $x$body$x$.
    void print(const DollarQuotedString& v) {
        std::string delimiter = "$" + v.tag + "$";
        out += delimiter + v.value + delimiter;
    }
    void print(const Boolean& v) { out += v.value ? "TRUE" : "FALSE"; }
    void print(const Null&) { out += "NULL"; }
    void print(const Placeholder& v) { out += v.text; }

    // ---- expressions ----

    void print(const Expr& expr) { print(expr.node); }
    void print(const Identifier& e) { print(e.ident); }
    void print(const CompoundIdentifier& e) { list(e.parts, "."); }
    void print(const Literal& e) { print(e.value); }
    // No parentheses are added from precedence. Grouping appears only where the tree holds a
    // Nested node.
    void print(const BinaryOp& e) {
        print(e.left);
        out += ' ';
        out += to_sql(e.op);
        out += ' ';
        print(e.right);
    }
    // Only NOT is followed by a blank; the other operators attach to their operand, as in -x.
    void print(const UnaryOp& e) {
        out += to_sql(e.op);
        if (e.op == UnaryOperator::Not) out += ' ';
        size_t operand_at = out.size();
        print(e.expr);
        // "- -x" must not become the comment "--x".
        if (e.op == UnaryOperator::Minus && out.size() > operand_at && out[operand_at] == '-') {
            // operand_at marks where the operand's text starts, so only its first character is
            // tested. Minus over minus over x gives "- -x".
            out.insert(operand_at, 1, ' ');
        }
    }
    void print(const Nested& e) {
        out += '(';
        print(e.expr);
        out += ')';
    }
    void print(const IsNull& e) {
        print(e.expr);
        out += " IS NULL";
    }
    void print(const IsNotNull& e) {
        print(e.expr);
        out += " IS NOT NULL";
    }
    void print(const InList& e) {
        print(e.expr);
        out += e.negated ? " NOT IN " : " IN ";
        parenthesized(e.list);
    }
    void print(const InSubquery& e) {
        print(e.expr);
        out += e.negated ? " NOT IN (" : " IN (";
        print(e.subquery);
        out += ')';
    }
    void print(const Between& e) {
        print(e.expr);
        out += e.negated ? " NOT BETWEEN " : " BETWEEN ";
        print(e.low);
        out += " AND ";
        print(e.high);
    }
    void print(const Like& e) {
        print(e.expr);
        out += e.negated ? " NOT " : " ";
        out += e.case_insensitive ? "ILIKE " : "LIKE ";
        print(e.pattern);
        if (e.escape) {
            out += " ESCAPE ";
            // The escape character is printed as a single-quoted string, with its quotes doubled.
            quoted(*e.escape, '\'');
        }
    }
    // Each part ends with a blank before END is added, e.g. CASE x WHEN 1 THEN 'a' ELSE 'b' END.
    void print(const Case& e) {
        out += "CASE ";
        if (e.operand) {
            print(*e.operand);
            out += ' ';
        }
        for (const WhenClause& when : e.when) {
            out += "WHEN ";
            print(when.condition);
            out += " THEN ";
            print(when.result);
            out += ' ';
        }
        if (e.else_result) {
            out += "ELSE ";
            print(*e.else_result);
            out += ' ';
        }
        out += "END";
    }
    void print(const Cast& e) {
        // double_colon selects the x::INT form; otherwise CAST(x AS INT) is printed.
        if (e.double_colon) {
            print(e.expr);
            out += "::";
            print(e.data_type);
            return;
        }
        out += "CAST(";
        print(e.expr);
        out += " AS ";
        print(e.data_type);
        out += ')';
    }
    void print(const Exists& e) {
        out += "EXISTS (";
        print(e.subquery);
        out += ')';
    }
    void print(const Subquery& e) {
        out += '(';
        print(e.query);
        out += ')';
    }
    void print(const Tuple& e) { parenthesized(e.items); }
    void print(const Wildcard&) { out += '*'; }
    void print(const QualifiedWildcard& w) {
        print(w.qualifier);
        out += ".*";
    }
    void print(const FunctionArg& arg) {
        if (arg.name) {
            print(*arg.name);
            out += " => ";
        }
        print(arg.value);
    }
    // With NoArgs a function prints as its bare name. An ArgList prints "()" even when it is
    // empty.
    void print(const NoArgs&) {}
    void print(const ArgList& args) {
        out += '(';
        if (args.distinct) out += "DISTINCT ";
        list(args.args);
        out += ')';
    }
    void print(const SubqueryArg& arg) {
        out += '(';
        print(arg.query);
        out += ')';
    }
    void print(const Function& f) {
        print(f.name);
        print(f.args);
    }

    // ---- queries ----

    void print(const UnnamedExpr& item) { print(item.expr); }
    void print(const ExprWithAlias& item) {
        print(item.expr);
        alias(item.alias);
    }
    void print(const SelectItem& item) { print(item.node); }

    // The alias is always preceded by AS, even when the source text left AS out.
    void alias(const Ident& name) {
        out += " AS ";
        print(name);
    }
    void alias(const std::optional<Ident>& name) {
        if (name) alias(*name);
    }

    void print(const Table& t) {
        print(t.name);
        alias(t.alias);
    }
    void print(const Derived& t) {
        out += '(';
        print(t.subquery);
        out += ')';
        alias(t.alias);
    }
    void print(const NestedJoin& t) {
        out += '(';
        print(t.join);
        out += ')';
        alias(t.alias);
    }
    void print(const TableFactor& factor) { print(factor.node); }

    void print(const Join& join) {
        // NATURAL is inferred from the constraint alternative, and JoinNatural then prints nothing
        // after the relation. The leading blank lets each join append directly after the relation
        // in TableWithJoins.
        bool natural = std::holds_alternative<JoinNatural>(join.op.constraint.node);
        out += natural ? " NATURAL " : " ";
        out += to_sql(join.op.kind);
        out += ' ';
        print(join.relation);
        print(join.op.constraint.node);
    }
    void print(const JoinOn& c) {
        out += " ON ";
        print(c.expr);
    }
    void print(const JoinUsing& c) {
        out += " USING ";
        parenthesized(c.columns);
    }
    void print(const JoinNatural&) {}
    void print(const JoinNoConstraint&) {}
    void print(const TableWithJoins& t) {
        print(t.relation);
        for (const Join& join : t.joins) print(join);
    }

    // FROM is left out when there are no tables. GROUP BY ALL takes precedence over any expression
    // list.
    void print(const Select& s) {
        out += s.distinct ? "SELECT DISTINCT " : "SELECT ";
        list(s.projection);
        if (!s.from.empty()) {
            out += " FROM ";
            list(s.from);
        }
        clause(" WHERE ", s.selection);
        if (s.group_by.all) {
            out += " GROUP BY ALL";
        } else if (!s.group_by.exprs.empty()) {
            out += " GROUP BY ";
            list(s.group_by.exprs);
        }
        clause(" HAVING ", s.having);
    }
    // No parentheses are added around the operands; only QueryBody operands bring their own.
    void print(const SetOperation& s) {
        print(s.left);
        out += ' ';
        out += to_sql(s.op);
        out += ' ';
        if (s.all) out += "ALL ";
        print(s.right);
    }
    // This overload prints one VALUES row, so list(v.rows) gives (1, 2), (3, 4).
    void print(const std::vector<Expr>& row) { parenthesized(row); }
    void print(const Values& v) {
        out += "VALUES ";
        list(v.rows);
    }
    void print(const QueryBody& q) {
        out += '(';
        print(q.query);
        out += ')';
    }
    void print(const SetExpr& s) { print(s.node); }

    // An absent asc or nulls_first prints nothing, which is not the same as printing ASC or NULLS
    // LAST.
    void print(const OrderByExpr& item) {
        print(item.expr);
        if (item.asc) out += *item.asc ? " ASC" : " DESC";
        if (item.nulls_first) out += *item.nulls_first ? " NULLS FIRST" : " NULLS LAST";
    }
    void print(const Cte& cte) {
        print(cte.alias);
        out += " AS (";
        print(cte.query);
        out += ')';
    }
    // The output order is always WITH, body, ORDER BY, LIMIT, OFFSET.
    void print(const Query& q) {
        if (q.with) {
            out += q.with->recursive ? "WITH RECURSIVE " : "WITH ";
            list(q.with->ctes);
            out += ' ';
        }
        print(q.body);
        if (!q.order_by.empty()) {
            out += " ORDER BY ";
            list(q.order_by);
        }
        clause(" LIMIT ", q.limit);
        clause(" OFFSET ", q.offset);
    }

    // An absent value prints neither the keyword nor anything else.
    template <class T>
    void clause(std::string_view keyword, const std::optional<T>& value) {
        if (!value) return;
        out += keyword;
        print(*value);
    }

    // ---- data-changing statements ----

    void print(const Insert& s) {
        // INTO is always printed, although parse_insert also accepts the statement without it.
        out += "INSERT INTO ";
        print(s.table);
        if (!s.columns.empty()) {
            out += ' ';
            parenthesized(s.columns);
        }
        // An absent source is printed as DEFAULT VALUES.
        if (s.source) {
            out += ' ';
            print(*s.source);
        } else {
            out += " DEFAULT VALUES";
        }
    }
    // A parenthesised target prints as (a, b). Otherwise parse_assignment stores a single name, so
    // list prints just that name.
    void print(const AssignmentTarget& t) {
        if (t.parenthesized) {
            parenthesized(t.names);
        } else {
            list(t.names);
        }
    }
    void print(const Assignment& a) {
        print(a.target);
        out += " = ";
        print(a.value);
    }
    void print(const Update& s) {
        out += "UPDATE ";
        print(s.table);
        out += " SET ";
        list(s.assignments);
        if (!s.from.empty()) {
            out += " FROM ";
            list(s.from);
        }
        clause(" WHERE ", s.selection);
    }
    // DELETE always prints FROM before its list of tables.
    void print(const Delete& s) {
        out += "DELETE FROM ";
        list(s.from);
        clause(" WHERE ", s.selection);
    }

    // ---- schema statements ----

    void print(const NotNullOption&) { out += "NOT NULL"; }
    void print(const NullOption&) { out += "NULL"; }
    void print(const DefaultOption& o) {
        out += "DEFAULT ";
        print(o.value);
    }
    void print(const PrimaryKeyOption&) { out += "PRIMARY KEY"; }
    void print(const UniqueOption&) { out += "UNIQUE"; }
    void print(const ReferencesOption& o) {
        out += "REFERENCES ";
        print(o.table);
        if (!o.columns.empty()) parenthesized(o.columns);
    }
    void check(const Expr& expr) {
        out += "CHECK (";
        print(expr);
        out += ')';
    }
    void print(const CheckOption& o) { check(o.expr); }
    void print(const ColumnOption& o) { print(o.node); }
    void print(const ColumnDef& c) {
        print(c.name);
        out += ' ';
        print(c.data_type);
        for (const ColumnOption& option : c.options) {
            out += ' ';
            print(option);
        }
    }
    void print(const PrimaryKeyConstraint& c) {
        out += "PRIMARY KEY ";
        parenthesized(c.columns);
    }
    void print(const UniqueConstraint& c) {
        out += "UNIQUE ";
        parenthesized(c.columns);
    }
    void print(const ForeignKeyConstraint& c) {
        out += "FOREIGN KEY ";
        parenthesized(c.columns);
        out += " REFERENCES ";
        print(c.foreign_table);
        parenthesized(c.referred_columns);
    }
    void print(const CheckConstraint& c) { check(c.expr); }
    void print(const TableConstraint& c) {
        if (c.name) {
            out += "CONSTRAINT ";
            print(*c.name);
            out += ' ';
        }
        print(c.node);
    }
    void print(const SqlOption& o) {
        print(o.name);
        out += " = ";
        print(o.value);
    }
    // LIKE replaces the column list. The parenthesised list appears when there are columns or
    // constraints, or when there is no query, so a bare CREATE TABLE t prints as CREATE TABLE t
    // (). A CREATE TABLE ... AS query with no columns prints no parentheses.
    void print(const CreateTable& s) {
        out += "CREATE ";
        if (s.or_replace) out += "OR REPLACE ";
        if (s.temporary) out += "TEMPORARY ";
        out += "TABLE ";
        if (s.if_not_exists) out += "IF NOT EXISTS ";
        print(s.name);
        if (s.like) {
            out += " LIKE ";
            print(*s.like);
        } else if (!s.columns.empty() || !s.constraints.empty() || !s.query) {
            out += " (";
            list(s.columns);
            // The comma between the two lists is printed only when both are non-empty, so neither
            // list leaves a stray separator.
            if (!s.columns.empty() && !s.constraints.empty()) out += ", ";
            list(s.constraints);
            out += ')';
        }
        if (!s.with_options.empty()) {
            out += " WITH ";
            parenthesized(s.with_options);
        }
        if (s.query) {
            out += " AS ";
            print(*s.query);
        }
    }
    // The name is optional; the USING method comes before the column list, and WHERE comes last.
    void print(const CreateIndex& s) {
        out += s.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
        if (s.concurrently) out += "CONCURRENTLY ";
        if (s.if_not_exists) out += "IF NOT EXISTS ";
        if (s.name) {
            print(*s.name);
            out += ' ';
        }
        out += "ON ";
        print(s.table);
        if (s.using_method) {
            out += " USING ";
            print(*s.using_method);
        }
        out += ' ';
        parenthesized(s.columns);
        clause(" WHERE ", s.predicate);
    }
    void print(const AddColumn& o) {
        out += o.if_not_exists ? "ADD COLUMN IF NOT EXISTS " : "ADD COLUMN ";
        print(o.column);
    }
    void print(const DropColumn& o) {
        out += o.if_exists ? "DROP COLUMN IF EXISTS " : "DROP COLUMN ";
        print(o.name);
        if (o.cascade) out += " CASCADE";
    }
    void print(const RenameColumn& o) {
        out += "RENAME COLUMN ";
        print(o.old_name);
        out += " TO ";
        print(o.new_name);
    }
    void print(const RenameTable& o) {
        out += "RENAME TO ";
        print(o.new_name);
    }
    void print(const AddConstraint& o) {
        out += "ADD ";
        print(o.constraint);
    }
    void print(const DropConstraint& o) {
        out += o.if_exists ? "DROP CONSTRAINT IF EXISTS " : "DROP CONSTRAINT ";
        print(o.name);
        if (o.cascade) out += " CASCADE";
    }
    void print(const SetNotNull&) { out += "SET NOT NULL"; }
    void print(const DropNotNull&) { out += "DROP NOT NULL"; }
    void print(const SetDefault& c) {
        out += "SET DEFAULT ";
        print(c.value);
    }
    void print(const DropDefault&) { out += "DROP DEFAULT"; }
    void print(const SetDataType& c) {
        out += "SET DATA TYPE ";
        print(c.data_type);
    }
    void print(const AlterColumn& o) {
        out += "ALTER COLUMN ";
        print(o.column);
        out += ' ';
        print(o.change);
    }
    void print(const AlterTableOperation& o) { print(o.node); }
    // With no operations only the table name is printed, with no trailing blank.
    void print(const AlterTable& s) {
        out += s.if_exists ? "ALTER TABLE IF EXISTS " : "ALTER TABLE ";
        print(s.name);
        if (s.operations.empty()) return;
        out += ' ';
        list(s.operations);
    }

    // " IF EXISTS " or " " keeps exactly one blank before the names. CASCADE and RESTRICT each
    // print from their own flag, and parse_drop never sets both.
    void print(const Drop& s) {
        out += "DROP ";
        out += to_sql(s.object_type);
        out += s.if_exists ? " IF EXISTS " : " ";
        list(s.names);
        if (s.cascade) out += " CASCADE";
        if (s.restrict) out += " RESTRICT";
        if (s.purge) out += " PURGE";
    }
    void print(const FunctionParam& p) {
        if (p.name) {
            print(*p.name);
            out += ' ';
        }
        print(p.data_type);
    }
    // The parameter list comes before RETURNS, RETURNS before LANGUAGE and
    // LANGUAGE before AS, whatever order the statement used.
    void print(const CreateFunction& s) {
        // An empty parameter list still prints as "()" after the name.
        out += "CREATE ";
        if (s.or_replace) out += "OR REPLACE ";
        if (s.temporary) out += "TEMPORARY ";
        out += "FUNCTION ";
        print(s.name);
        parenthesized(s.params);
        clause(" RETURNS ", s.returns);
        clause(" LANGUAGE ", s.language);
        clause(" AS ", s.body);
    }
    void print(const TriggerEvent& e) {
        out += to_sql(e.kind);
        if (!e.columns.empty()) {
            out += " OF ";
            list(e.columns);
        }
    }
    // Events are joined by " OR ". exec_procedure chooses between the two EXECUTE keywords, and
    // the arguments always print in parentheses, "()" when there are none.
    void print(const CreateTrigger& s) {
        out += s.or_replace ? "CREATE OR REPLACE TRIGGER " : "CREATE TRIGGER ";
        print(s.name);
        out += ' ';
        out += to_sql(s.period);
        out += ' ';
        list(s.events, " OR ");
        out += " ON ";
        print(s.table);
        if (s.for_each) {
            out += " FOR EACH ";
            out += to_sql(*s.for_each);
        }
        if (s.condition) {
            out += " WHEN (";
            print(*s.condition);
            out += ')';
        }
        out += s.exec_procedure ? " EXECUTE PROCEDURE " : " EXECUTE FUNCTION ";
        print(s.function);
        parenthesized(s.args);
    }
    void print(const CreateSchema& s) {
        out += s.if_not_exists ? "CREATE SCHEMA IF NOT EXISTS " : "CREATE SCHEMA ";
        print(s.name);
    }
    void print(const ShowTables&) { out += "SHOW TABLES"; }
    void print(const Statement& s) { print(s.node); }
};

// A fresh Printer is used for each call, so no text carries over between calls, and out is moved
// rather than copied.
template <class T>
std::string render(const T& node) {
    Printer printer;
    printer.print(node);
    return std::move(printer.out);
}

}  // namespace

// Each overload prints one kind of node on its own. Nodes with no overload, such as Select, are
// still printed as part of a larger node.
std::string to_sql(const ast::Ident& ident) { return render(ident); }
std::string to_sql(const ast::ObjectName& name) { return render(name); }
std::string to_sql(const ast::DataType& type) { return render(type); }
std::string to_sql(const ast::Value& value) { return render(value); }
std::string to_sql(const ast::Expr& expr) { return render(expr); }
std::string to_sql(const ast::SelectItem& item) { return render(item); }
std::string to_sql(const ast::TableFactor& factor) { return render(factor); }
std::string to_sql(const ast::TableWithJoins& table) { return render(table); }
std::string to_sql(const ast::OrderByExpr& item) { return render(item); }
std::string to_sql(const ast::Query& query) { return render(query); }
std::string to_sql(const ast::ColumnDef& column) { return render(column); }
std::string to_sql(const ast::SqlOption& option) { return render(option); }
std::string to_sql(const ast::AlterTableOperation& operation) { return render(operation); }
std::string to_sql(const ast::AssignmentTarget& target) { return render(target); }
std::string to_sql(const ast::Statement& statement) { return render(statement); }

}  // namespace vyk::sql
