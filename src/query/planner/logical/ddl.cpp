// CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP.
#include <algorithm>

#include "query/parser/debug.hpp"
#include "query/parser/printer.hpp"
#include "query/planner/logical/statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

Result<LogicalPlan> plan_create_table(const ast::CreateTable& create) {
    // A CREATE TABLE that carries a query is refused before any column is looked at, since this
    // plan has no place for rows a query would give.
    if (create.query) {
        return fail(err::SqlNotSupported{"CREATE TABLE ... AS", "Create the table, then INSERT ... VALUES"});
    }
    // The plan starts with no columns and no policy; the table name is the printed SQL of the
    // parsed name, and IF NOT EXISTS passes through unchanged.
    CreateTable plan{to_sql(create.name), {}, std::nullopt, create.if_not_exists};
    // Each column is checked against every column already kept, so the check is quadratic in the
    // column count and the error names the later of two clashing columns.
    for (const ast::ColumnDef& column : create.columns) {
        // Column names resolve without regard to case, so `a` and `A` would be one column.
        const bool taken = std::any_of(plan.columns.begin(), plan.columns.end(), [&](const ColumnDefinition& earlier) {
            // Both names are lowered for each comparison: with columns id and ID, the second one
            // fails with "Column 'ID' already exists".
            return to_lower(earlier.name) == to_lower(column.name.value);
        });
        if (taken) {
            return fail(err::Schema{"Column '" + column.name.value + "' already exists in table '" + plan.table_name + "'"});
        }
        // Columns keep their declared order, and the type is stored as its printed SQL text rather
        // than being parsed here.
        plan.columns.push_back({column.name.value, to_sql(column.data_type)});
    }
    // A policy is planned only when WITH options are present; otherwise it stays empty.
    if (!create.with_options.empty()) plan.policy = plan_table_policy(create.with_options);
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_create_index(const ast::CreateIndex& create) {
    // An unnamed CREATE INDEX is refused here, before any key is read.
    if (!create.name) return fail(err::Schema{"CREATE INDEX requires an index name"});
    CreateIndex plan{to_sql(create.table), to_sql(*create.name), {}, create.if_not_exists};
    // Each key becomes a string: a plain identifier gives its bare value, a compound one gives its
    // parts joined by dots, and anything else gives its printed SQL; any sort order written on a
    // key is not kept.
    for (const ast::OrderByExpr& key : create.columns) {
        if (const auto* id = std::get_if<ast::Identifier>(&key.expr.node)) {
            plan.columns.push_back(id->ident.value);
        } else if (const auto* compound = std::get_if<ast::CompoundIdentifier>(&key.expr.node)) {
            std::string name;
            for (const ast::Ident& part : compound->parts) {
                if (!name.empty()) name += '.';
                name += part.value;
            }
            plan.columns.push_back(std::move(name));
        } else {
            plan.columns.push_back(to_sql(key.expr));
        }
    }
    // Every key yields a string, so this check fails only when the statement lists no keys at all.
    if (plan.columns.empty()) return fail(err::Schema{"CREATE INDEX requires at least one column"});
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_alter_table(const ast::AlterTable& alter) {
    if (alter.operations.empty()) return fail(err::Schema{"ALTER TABLE requires at least one operation"});
    // Only a single operation is planned; a list of two or more is refused as a whole rather than
    // applied in part.
    if (alter.operations.size() > 1) {
        return fail(err::SqlNotSupported{"ALTER TABLE with several operations",
                                         "Write one ALTER TABLE statement per operation"});
    }
    const ast::AlterTableOperation& operation = alter.operations.front();
    AlterOperation planned;
    // Only the three column operations map onto AlterOperation; names are taken unquoted from the
    // identifiers, and an added column's type is its printed SQL.
    if (const auto* add = std::get_if<ast::AddColumn>(&operation.node)) {
        planned.node =
            AlterOperation::AddColumn{add->column.name.value, to_sql(add->column.data_type), add->if_not_exists};
    } else if (const auto* drop = std::get_if<ast::DropColumn>(&operation.node)) {
        planned.node = AlterOperation::DropColumn{drop->name.value, drop->if_exists};
    } else if (const auto* rename = std::get_if<ast::RenameColumn>(&operation.node)) {
        planned.node = AlterOperation::RenameColumn{rename->old_name.value, rename->new_name.value};
    } else {
        return fail(err::SqlNotSupported{"ALTER TABLE operation: " + debug_string(operation),
                                         "Only ADD COLUMN, DROP COLUMN, and RENAME COLUMN are currently supported"});
    }
    return LogicalPlan{AlterTable{to_sql(alter.name), std::move(planned)}};
}

Result<LogicalPlan> plan_drop(const ast::Drop& drop) {
    switch (drop.object_type) {
    case ast::ObjectType::Table:
        // Each kind accepts exactly one name, and a list of several is refused rather than partly
        // dropped.
        if (drop.names.empty()) return fail(err::Schema{"DROP TABLE requires a table name"});
        if (drop.names.size() > 1) {
            return fail(err::SqlNotSupported{"DROP TABLE with several names", "Drop one table per statement"});
        }
        return LogicalPlan{DropTable{to_sql(drop.names.front()), drop.if_exists}};
    case ast::ObjectType::Index: {
        if (drop.names.empty()) return fail(err::Schema{"DROP INDEX requires an index name"});
        if (drop.names.size() > 1) {
            return fail(err::SqlNotSupported{"DROP INDEX with several names", "Drop one index per statement"});
        }
        // "s.idx" names the index idx of table s.
        const std::string name = to_sql(drop.names.front());
        const size_t dot = name.find('.');
        // With no dot, the table part is empty, so "idx" plans as DropIndex{"", "idx", ...}.
        if (dot == std::string::npos) return LogicalPlan{DropIndex{"", name, drop.if_exists}};
        const size_t end = name.find('.', dot + 1);
        // When there is no second dot, end is npos and the length wraps, so substr takes the rest
        // of the name after the first dot.
        return LogicalPlan{DropIndex{name.substr(0, dot), name.substr(dot + 1, end - dot - 1), drop.if_exists}};
    }
    // Every other object type is refused, named in the message by its debug_name.
    default:
        return fail(err::SqlNotSupported{"DROP " + std::string(debug_name(drop.object_type)),
                                         "Only DROP TABLE and DROP INDEX are currently supported"});
    }
}

}  // namespace vyk::sql
