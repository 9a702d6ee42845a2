// The syntax tree of a parsed SQL statement.
//
// Every node is a plain struct; a node with several forms holds a
// std::variant of them in its member `node`, to be taken apart with
// std::visit or std::get_if. A node owns its children by value, through
// std::vector, std::optional or Box (which copies and compares deeply), so a
// tree is a value: it can be copied, moved and compared with ==.
//
// Text is kept as written: identifiers without their quotes (the quote
// character is kept apart), numbers as their source text, strings as their
// value with escapes resolved. Two things are normalised to the form in
// which they print: unquoted function names and built-in type keywords are
// upper-cased.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/parser/box.hpp"

namespace vyk::sql::ast {

struct Expr;
struct Query;
struct SetExpr;
struct TableWithJoins;

// ---- names ----

// An identifier; `quote` is '"' or '`' for a quoted one, absent otherwise.
struct Ident {
    std::string value;
    std::optional<char> quote;
    bool operator==(const Ident&) const = default;
};

// A possibly qualified name: parts separated by "." in the text.
struct ObjectName {
    std::vector<Ident> parts;
    bool operator==(const ObjectName&) const = default;
};

// A column type: the upper-cased type words ("INT", "DOUBLE PRECISION") or,
// for a type that is no keyword, the name as written; then the parameters of
// VARCHAR(20) or DECIMAL(10,2) as their source text.
struct DataType {
    std::string name;
    std::vector<std::string> params;
    bool operator==(const DataType&) const = default;
};

// ---- literal values ----

struct Number { std::string text; bool operator==(const Number&) const = default; };
struct SingleQuotedString { std::string value; bool operator==(const SingleQuotedString&) const = default; };
struct NationalString { std::string value; bool operator==(const NationalString&) const = default; };
struct HexString { std::string digits; bool operator==(const HexString&) const = default; };
// $tag$...$tag$; the tag is empty for $$...$$.
struct DollarQuotedString {
    std::string value;
    std::string tag;
    bool operator==(const DollarQuotedString&) const = default;
};
struct Boolean { bool value; bool operator==(const Boolean&) const = default; };
struct Null { bool operator==(const Null&) const = default; };
// "?" or "$1", as written.
struct Placeholder { std::string text; bool operator==(const Placeholder&) const = default; };

struct Value {
    std::variant<Number, SingleQuotedString, NationalString, HexString, DollarQuotedString,
                 Boolean, Null, Placeholder>
        node;
    bool operator==(const Value&) const = default;
};

// ---- expressions ----

enum class BinaryOperator : std::uint8_t {
    Plus, Minus, Multiply, Divide, Modulo, StringConcat,
    Gt, Lt, GtEq, LtEq, Spaceship, Eq, NotEq,
    And, Or, Xor,
    BitwiseOr, BitwiseAnd, BitwiseXor, ShiftLeft, ShiftRight,
};

enum class UnaryOperator : std::uint8_t { Plus, Minus, Not };

struct Identifier { Ident ident; bool operator==(const Identifier&) const = default; };
// a.b.c
struct CompoundIdentifier { std::vector<Ident> parts; bool operator==(const CompoundIdentifier&) const = default; };
struct Literal { Value value; bool operator==(const Literal&) const = default; };
struct BinaryOp {
    Box<Expr> left;
    BinaryOperator op;
    Box<Expr> right;
    bool operator==(const BinaryOp&) const = default;
};
struct UnaryOp {
    UnaryOperator op;
    Box<Expr> expr;
    bool operator==(const UnaryOp&) const = default;
};
// A parenthesised expression, kept so that printing restores the grouping.
struct Nested { Box<Expr> expr; bool operator==(const Nested&) const = default; };
struct IsNull { Box<Expr> expr; bool operator==(const IsNull&) const = default; };
struct IsNotNull { Box<Expr> expr; bool operator==(const IsNotNull&) const = default; };
struct InList {
    Box<Expr> expr;
    std::vector<Expr> list;
    bool negated;
    bool operator==(const InList&) const = default;
};
struct InSubquery {
    Box<Expr> expr;
    Box<Query> subquery;
    bool negated;
    bool operator==(const InSubquery&) const = default;
};
struct Between {
    Box<Expr> expr;
    bool negated;
    Box<Expr> low;
    Box<Expr> high;
    bool operator==(const Between&) const = default;
};
// LIKE, or ILIKE when `case_insensitive`.
struct Like {
    Box<Expr> expr;
    bool negated;
    bool case_insensitive;
    Box<Expr> pattern;
    std::optional<std::string> escape;
    bool operator==(const Like&) const = default;
};
struct WhenClause;
struct Case {
    std::optional<Box<Expr>> operand;
    std::vector<WhenClause> when;
    std::optional<Box<Expr>> else_result;
    bool operator==(const Case&) const = default;
};
// CAST(e AS t) or, with `double_colon`, e::t.
struct Cast {
    Box<Expr> expr;
    DataType data_type;
    bool double_colon;
    bool operator==(const Cast&) const = default;
};
struct Exists { Box<Query> subquery; bool operator==(const Exists&) const = default; };
struct Subquery { Box<Query> query; bool operator==(const Subquery&) const = default; };
// (a, b, ...)
struct Tuple { std::vector<Expr> items; bool operator==(const Tuple&) const = default; };

// * and t.* as a function argument or SELECT item.
struct Wildcard { bool operator==(const Wildcard&) const = default; };
struct QualifiedWildcard { ObjectName qualifier; bool operator==(const QualifiedWildcard&) const = default; };

// One argument of a call: `value`, or `name => value` when named.
struct FunctionArg {
    std::optional<Ident> name;
    std::variant<Box<Expr>, Wildcard, QualifiedWildcard> value;
    bool operator==(const FunctionArg&) const = default;
};
// A call without parentheses (CURRENT_DATE).
struct NoArgs { bool operator==(const NoArgs&) const = default; };
struct ArgList {
    bool distinct;
    std::vector<FunctionArg> args;
    bool operator==(const ArgList&) const = default;
};
// f(SELECT ...)
struct SubqueryArg { Box<Query> query; bool operator==(const SubqueryArg&) const = default; };

struct Function {
    ObjectName name;
    std::variant<NoArgs, ArgList, SubqueryArg> args;
    bool operator==(const Function&) const = default;
};

struct Expr {
    std::variant<Identifier, CompoundIdentifier, Literal, BinaryOp, UnaryOp, Nested, IsNull,
                 IsNotNull, InList, InSubquery, Between, Like, Case, Cast, Exists, Subquery,
                 Function, Tuple>
        node;
    bool operator==(const Expr&) const = default;
};

struct WhenClause {
    Expr condition;
    Expr result;
    bool operator==(const WhenClause&) const = default;
};

// ---- queries ----

struct UnnamedExpr { Expr expr; bool operator==(const UnnamedExpr&) const = default; };
struct ExprWithAlias {
    Expr expr;
    Ident alias;
    bool operator==(const ExprWithAlias&) const = default;
};
struct SelectItem {
    std::variant<UnnamedExpr, ExprWithAlias, Wildcard, QualifiedWildcard> node;
    bool operator==(const SelectItem&) const = default;
};

// A table name in FROM, JOIN, UPDATE or DELETE.
struct Table {
    ObjectName name;
    std::optional<Ident> alias;
    bool operator==(const Table&) const = default;
};
// (SELECT ...) [AS] alias
struct Derived {
    Box<Query> subquery;
    std::optional<Ident> alias;
    bool operator==(const Derived&) const = default;
};
// (a JOIN b ON ...) [AS] alias
struct NestedJoin {
    Box<TableWithJoins> join;
    std::optional<Ident> alias;
    bool operator==(const NestedJoin&) const = default;
};
struct TableFactor {
    std::variant<Table, Derived, NestedJoin> node;
    bool operator==(const TableFactor&) const = default;
};

struct JoinOn { Expr expr; bool operator==(const JoinOn&) const = default; };
struct JoinUsing { std::vector<Ident> columns; bool operator==(const JoinUsing&) const = default; };
struct JoinNatural { bool operator==(const JoinNatural&) const = default; };
struct JoinNoConstraint { bool operator==(const JoinNoConstraint&) const = default; };
struct JoinConstraint {
    std::variant<JoinOn, JoinUsing, JoinNatural, JoinNoConstraint> node;
    bool operator==(const JoinConstraint&) const = default;
};

// The kinds of join. CROSS JOIN and the APPLY forms take no constraint; for
// them `constraint` holds JoinNoConstraint.
enum class JoinKind : std::uint8_t {
    Inner, LeftOuter, RightOuter, FullOuter, LeftSemi, RightSemi, LeftAnti, RightAnti,
    Cross, CrossApply, OuterApply,
};
struct JoinOperator {
    JoinKind kind;
    JoinConstraint constraint;
    bool operator==(const JoinOperator&) const = default;
};
struct Join {
    TableFactor relation;
    JoinOperator op;
    bool operator==(const Join&) const = default;
};
struct TableWithJoins {
    TableFactor relation;
    std::vector<Join> joins;
    bool operator==(const TableWithJoins&) const = default;
};

// GROUP BY e, ... or GROUP BY ALL (then `exprs` is empty).
struct GroupBy {
    bool all = false;
    std::vector<Expr> exprs;
    bool operator==(const GroupBy&) const = default;
};

struct Select {
    bool distinct = false;
    std::vector<SelectItem> projection;
    std::vector<TableWithJoins> from;
    std::optional<Expr> selection;
    GroupBy group_by;
    std::optional<Expr> having;
    bool operator==(const Select&) const = default;
};

enum class SetOperator : std::uint8_t { Union, Except, Intersect };

struct SetOperation {
    SetOperator op;
    bool all;
    Box<SetExpr> left;
    Box<SetExpr> right;
    bool operator==(const SetOperation&) const = default;
};
// VALUES (...), (...)
struct Values {
    std::vector<std::vector<Expr>> rows;
    bool operator==(const Values&) const = default;
};
// A parenthesised query used as a query body.
struct QueryBody { Box<Query> query; bool operator==(const QueryBody&) const = default; };

struct SetExpr {
    std::variant<Select, SetOperation, Values, QueryBody> node;
    bool operator==(const SetExpr&) const = default;
};

struct OrderByExpr {
    Expr expr;
    std::optional<bool> asc;          // absent: no ASC or DESC written
    std::optional<bool> nulls_first;  // absent: no NULLS FIRST or LAST written
    bool operator==(const OrderByExpr&) const = default;
};

struct Cte {
    Ident alias;
    Box<Query> query;
    bool operator==(const Cte&) const = default;
};
struct With {
    bool recursive;
    std::vector<Cte> ctes;
    bool operator==(const With&) const = default;
};

struct Query {
    std::optional<With> with;
    SetExpr body;
    std::vector<OrderByExpr> order_by;
    std::optional<Expr> limit;
    std::optional<Expr> offset;
    bool operator==(const Query&) const = default;
};

// ---- data-changing statements ----

struct Insert {
    ObjectName table;
    std::vector<Ident> columns;
    std::optional<Box<Query>> source;  // absent for DEFAULT VALUES
    bool operator==(const Insert&) const = default;
};

// The left side of SET: one name, or names in parentheses, (a, b).
struct AssignmentTarget {
    std::vector<ObjectName> names;
    bool parenthesized;
    bool operator==(const AssignmentTarget&) const = default;
};
struct Assignment {
    AssignmentTarget target;
    Expr value;
    bool operator==(const Assignment&) const = default;
};
struct Update {
    TableWithJoins table;
    std::vector<Assignment> assignments;
    std::vector<TableWithJoins> from;
    std::optional<Expr> selection;
    bool operator==(const Update&) const = default;
};
struct Delete {
    std::vector<TableWithJoins> from;
    std::optional<Expr> selection;
    bool operator==(const Delete&) const = default;
};

// ---- schema statements ----

struct NotNullOption { bool operator==(const NotNullOption&) const = default; };
struct NullOption { bool operator==(const NullOption&) const = default; };
struct DefaultOption { Expr value; bool operator==(const DefaultOption&) const = default; };
struct PrimaryKeyOption { bool operator==(const PrimaryKeyOption&) const = default; };
struct UniqueOption { bool operator==(const UniqueOption&) const = default; };
struct ReferencesOption {
    ObjectName table;
    std::vector<Ident> columns;
    bool operator==(const ReferencesOption&) const = default;
};
struct CheckOption { Expr expr; bool operator==(const CheckOption&) const = default; };
struct ColumnOption {
    std::variant<NotNullOption, NullOption, DefaultOption, PrimaryKeyOption, UniqueOption,
                 ReferencesOption, CheckOption>
        node;
    bool operator==(const ColumnOption&) const = default;
};

struct ColumnDef {
    Ident name;
    DataType data_type;
    std::vector<ColumnOption> options;
    bool operator==(const ColumnDef&) const = default;
};

struct PrimaryKeyConstraint { std::vector<Ident> columns; bool operator==(const PrimaryKeyConstraint&) const = default; };
struct UniqueConstraint { std::vector<Ident> columns; bool operator==(const UniqueConstraint&) const = default; };
struct ForeignKeyConstraint {
    std::vector<Ident> columns;
    ObjectName foreign_table;
    std::vector<Ident> referred_columns;
    bool operator==(const ForeignKeyConstraint&) const = default;
};
struct CheckConstraint { Expr expr; bool operator==(const CheckConstraint&) const = default; };
// [CONSTRAINT name] PRIMARY KEY | UNIQUE | FOREIGN KEY | CHECK
struct TableConstraint {
    std::optional<Ident> name;
    std::variant<PrimaryKeyConstraint, UniqueConstraint, ForeignKeyConstraint, CheckConstraint> node;
    bool operator==(const TableConstraint&) const = default;
};

// One `name = value` of WITH (...).
struct SqlOption {
    Ident name;
    Expr value;
    bool operator==(const SqlOption&) const = default;
};

struct CreateTable {
    bool or_replace = false;
    bool temporary = false;
    bool if_not_exists = false;
    ObjectName name;
    std::vector<ColumnDef> columns;
    std::vector<TableConstraint> constraints;
    std::vector<SqlOption> with_options;
    std::optional<ObjectName> like;    // CREATE TABLE t LIKE u
    std::optional<Box<Query>> query;   // CREATE TABLE t AS SELECT ...
    bool operator==(const CreateTable&) const = default;
};

struct CreateIndex {
    std::optional<ObjectName> name;
    ObjectName table;
    bool unique = false;
    bool concurrently = false;
    bool if_not_exists = false;
    std::optional<Ident> using_method;
    std::vector<OrderByExpr> columns;
    std::optional<Expr> predicate;  // partial index WHERE
    bool operator==(const CreateIndex&) const = default;
};

struct AddColumn {
    bool if_not_exists;
    ColumnDef column;
    bool operator==(const AddColumn&) const = default;
};
struct DropColumn {
    Ident name;
    bool if_exists;
    bool cascade;
    bool operator==(const DropColumn&) const = default;
};
struct RenameColumn {
    Ident old_name;
    Ident new_name;
    bool operator==(const RenameColumn&) const = default;
};
struct RenameTable { ObjectName new_name; bool operator==(const RenameTable&) const = default; };
struct AddConstraint { TableConstraint constraint; bool operator==(const AddConstraint&) const = default; };
struct DropConstraint {
    Ident name;
    bool if_exists;
    bool cascade;
    bool operator==(const DropConstraint&) const = default;
};

struct SetNotNull { bool operator==(const SetNotNull&) const = default; };
struct DropNotNull { bool operator==(const DropNotNull&) const = default; };
struct SetDefault { Expr value; bool operator==(const SetDefault&) const = default; };
struct DropDefault { bool operator==(const DropDefault&) const = default; };
struct SetDataType { DataType data_type; bool operator==(const SetDataType&) const = default; };
// ALTER [COLUMN] c ...
struct AlterColumn {
    Ident column;
    std::variant<SetNotNull, DropNotNull, SetDefault, DropDefault, SetDataType> change;
    bool operator==(const AlterColumn&) const = default;
};

struct AlterTableOperation {
    std::variant<AddColumn, DropColumn, RenameColumn, RenameTable, AddConstraint, DropConstraint,
                 AlterColumn>
        node;
    bool operator==(const AlterTableOperation&) const = default;
};

struct AlterTable {
    ObjectName name;
    bool if_exists = false;
    std::vector<AlterTableOperation> operations;
    bool operator==(const AlterTable&) const = default;
};

enum class ObjectType : std::uint8_t { Table, View, Index, Schema, Database, Role, Sequence, Stage, Type };

struct Drop {
    ObjectType object_type;
    bool if_exists = false;
    std::vector<ObjectName> names;
    bool cascade = false;
    bool restrict = false;
    bool purge = false;
    bool operator==(const Drop&) const = default;
};

// A parameter of CREATE FUNCTION: `name type` or just `type`.
struct FunctionParam {
    std::optional<Ident> name;
    DataType data_type;
    bool operator==(const FunctionParam&) const = default;
};
struct CreateFunction {
    bool or_replace = false;
    bool temporary = false;
    ObjectName name;
    std::vector<FunctionParam> params;
    std::optional<DataType> returns;
    std::optional<Ident> language;
    std::optional<Value> body;  // a string literal
    bool operator==(const CreateFunction&) const = default;
};

enum class TriggerPeriod : std::uint8_t { Before, After, InsteadOf };
enum class TriggerEventKind : std::uint8_t { Insert, Update, Delete, Truncate };
struct TriggerEvent {
    TriggerEventKind kind;
    std::vector<Ident> columns;  // UPDATE OF a, b
    bool operator==(const TriggerEvent&) const = default;
};
enum class TriggerObject : std::uint8_t { Row, Statement };
struct CreateTrigger {
    bool or_replace = false;
    ObjectName name;
    TriggerPeriod period;
    std::vector<TriggerEvent> events;  // joined by OR
    ObjectName table;
    std::optional<TriggerObject> for_each;
    std::optional<Expr> condition;  // WHEN (...)
    bool exec_procedure = false;    // EXECUTE PROCEDURE rather than FUNCTION
    ObjectName function;
    std::vector<Expr> args;
    bool operator==(const CreateTrigger&) const = default;
};

struct CreateSchema {
    ObjectName name;
    bool if_not_exists = false;
    bool operator==(const CreateSchema&) const = default;
};

struct ShowTables { bool operator==(const ShowTables&) const = default; };

struct Statement {
    std::variant<Query, Insert, Update, Delete, CreateTable, CreateIndex, AlterTable, Drop,
                 CreateFunction, CreateTrigger, CreateSchema, ShowTables>
        node;
    bool operator==(const Statement&) const = default;
};

}  // namespace vyk::sql::ast
