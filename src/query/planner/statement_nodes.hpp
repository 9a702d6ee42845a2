// The plan nodes of the schema and catalogue statements. A logical and a
// physical plan hold them alike: the physical planner moves them across
// unchanged, so each is defined once here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/records.hpp"
#include "query/planner/table_policy.hpp"

namespace vyk::sql {

// A column of CREATE TABLE, and a parameter of CREATE FUNCTION: a name and
// the type as the statement wrote it.
struct ColumnDefinition {
    std::string name;
    std::string type;
};

// One operation of ALTER TABLE; tags AddColumn 0, DropColumn 1,
// RenameColumn 2.
struct AlterOperation {
    struct AddColumn {
        std::string column;
        std::string type;
        bool if_not_exists;  // a column of that name leaves the table as it is
    };
    struct DropColumn {
        std::string column;
        bool if_exists;  // no column of that name leaves the table as it is
    };
    struct RenameColumn {
        std::string old_name;
        std::string new_name;
    };

    std::variant<AddColumn, DropColumn, RenameColumn> node;
};

struct DropTable {
    std::string name;
    bool if_exists = false;
};

struct CreateTable {
    std::string table_name;
    std::vector<ColumnDefinition> columns;
    std::optional<TablePolicy> policy;  // absent without WITH options
    bool if_not_exists = false;
};

struct CreateIndex {
    std::string table_name;
    std::string index_name;
    std::vector<std::string> columns;
    bool if_not_exists = false;
};

struct DropIndex {
    std::string table_name;  // empty when the statement names no table
    std::string index_name;
    bool if_exists = false;
};

struct AlterTable {
    std::string table_name;
    AlterOperation operation;
};

struct CreateFunction {
    std::string name;
    std::vector<ColumnDefinition> params;
    std::string return_type;
    std::string language;
    std::string body;
};

struct CreateTrigger {
    std::string name;
    std::string table_name;
    std::string function;  // the function the trigger runs
    TriggerTiming timing = TriggerTiming::Before;
    TriggerOperation operation = TriggerOperation::Insert;
    TriggerForEach for_each = TriggerForEach::Row;
};

struct CreateJob {
    std::string name;
    std::string schedule;  // a cron expression
    std::string function;  // the function the job runs
};

struct DropFunction {
    std::string name;
    bool if_exists = false;
};

struct DropTrigger {
    std::string name;
    bool if_exists = false;
};

struct DropJob {
    std::string name;
    bool if_exists = false;
};

}  // namespace vyk::sql
