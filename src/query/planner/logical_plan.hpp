// LogicalPlan: what the logical planner makes of one statement and the
// optimizer rules rewrite.
//
// A tagged union: `Kind` lists the kinds in tag order and each kind's tag is
// the index of its alternative in `node`. A node owns its children through
// unique pointers (no sharing, no parent links), so a plan is moved, never
// copied; its expressions copy deeply.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/planner/enums.hpp"
#include "query/planner/logical_expr.hpp"
#include "query/planner/statement_nodes.hpp"

namespace vyk::sql {

// A SELECT item: the expression and the name it is projected under.
struct ProjectionItem {
    LogicalExpr expr;
    std::optional<std::string> alias;
};

struct AggregateExpr {
    AggregateFunction func;
    LogicalExpr arg;  // the aggregated expression; COUNT(*) counts Literal(Int32(1))
    std::optional<std::string> alias;
};

// `ascending` and `nulls_first` are true when the statement says nothing.
struct SortKey {
    LogicalExpr expr;
    bool ascending = true;
    bool nulls_first = true;
};

// One `column = value` of UPDATE ... SET.
struct LogicalAssignment {
    std::string column;
    LogicalExpr value;
};

// A Limit without LIMIT in the statement has this limit.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct LogicalPlan {
    enum class Kind : std::uint8_t {
        TableScan, Projection, Filter, Aggregate, Join, Sort, Limit, Insert, Update, Delete,
        DropTable, CreateTable, CreateIndex, DropIndex, AlterTable, CreateFunction,
        CreateTrigger, CreateJob, DropFunction, DropTrigger, DropJob,
    };

    struct TableScan {
        std::string table_name;
        std::vector<std::string> projection;  // columns to read; empty: all
        std::vector<std::string> files;       // read-optimized files to read after memory
        std::optional<LogicalExpr> filter;
        std::optional<std::string> alias;     // FROM t AS alias: qualifies t's columns
    };
    struct Projection {
        std::unique_ptr<LogicalPlan> input;
        std::vector<ProjectionItem> exprs;
        // The name that qualifies the output columns: a view's name, or the
        // alias FROM gives it; none for a query's own SELECT list.
        std::optional<std::string> relation = std::nullopt;
    };
    struct Filter {
        std::unique_ptr<LogicalPlan> input;
        LogicalExpr predicate;
    };
    struct Aggregate {
        std::unique_ptr<LogicalPlan> input;
        std::vector<LogicalExpr> group_by;
        std::vector<AggregateExpr> aggregates;
        AggregateMode mode = AggregateMode::Single;
    };
    struct Join {
        std::unique_ptr<LogicalPlan> left;
        std::unique_ptr<LogicalPlan> right;
        LogicalExpr on;
        JoinType join_type;
    };
    struct Sort {
        std::unique_ptr<LogicalPlan> input;
        std::vector<SortKey> keys;
    };
    struct Limit {
        std::unique_ptr<LogicalPlan> input;
        std::uint64_t limit = kNoLimit;
        std::uint64_t offset = 0;
    };
    struct Insert {
        std::string table_name;
        std::vector<std::string> columns;  // may be empty
        std::vector<std::vector<LogicalExpr>> rows;
    };
    struct Update {
        std::string table_name;
        std::vector<LogicalAssignment> assignments;
        std::optional<LogicalExpr> selection;  // the WHERE condition
    };
    struct Delete {
        std::string table_name;
        std::optional<LogicalExpr> selection;
    };
    using DropTable = sql::DropTable;
    using CreateTable = sql::CreateTable;
    using CreateIndex = sql::CreateIndex;
    using DropIndex = sql::DropIndex;
    using AlterTable = sql::AlterTable;
    using CreateFunction = sql::CreateFunction;
    using CreateTrigger = sql::CreateTrigger;
    using CreateJob = sql::CreateJob;
    // The logical planner never makes the three drops below; they exist so
    // that the physical plan can mirror them.
    using DropFunction = sql::DropFunction;
    using DropTrigger = sql::DropTrigger;
    using DropJob = sql::DropJob;

    using Node = std::variant<TableScan, Projection, Filter, Aggregate, Join, Sort, Limit, Insert,
                              Update, Delete, DropTable, CreateTable, CreateIndex, DropIndex,
                              AlterTable, CreateFunction, CreateTrigger, CreateJob, DropFunction,
                              DropTrigger, DropJob>;
    Node node;

    Kind kind() const { return static_cast<Kind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    T* as() { return std::get_if<T>(&node); }
};

// `plan` moved to the heap, to become a child of another node.
inline std::unique_ptr<LogicalPlan> boxed(LogicalPlan plan) {
    return std::make_unique<LogicalPlan>(std::move(plan));
}

}  // namespace vyk::sql
