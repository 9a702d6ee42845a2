// PhysicalPlan: what the physical planner makes of an optimized logical plan;
// the statement executor runs it and the operator-tree builder turns a query
// into operators. Columns are positions in the node's input.
//
// A tagged union: `Kind` lists the kinds in tag order and each kind's tag is
// the index of its alternative in `node`. A node owns its children through
// unique pointers (no sharing, no parent links), so a plan is moved, never
// copied; its expressions copy deeply.
//
// `Filter`, the last kind, keeps the rows of any input but a filterless
// table scan (which takes the predicate as its own `filter`) for which the
// predicate is true; false and null drop the row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/planner/enums.hpp"
#include "query/planner/logical_expr.hpp"
#include "query/planner/physical_expr.hpp"
#include "query/planner/statement_nodes.hpp"

namespace vyk::sql {

// One aggregate of a HashAggregate: `func` over the input column at `input`.
// COUNT(*) sets `counts_rows`: it counts the input's rows, nulls or not, and
// reads no column (in a Final aggregate it sums the partial counts at
// `input` as any COUNT does).
struct AggregateSpec {
    std::optional<std::string> output_name;  // absent: "agg_{func}"
    std::uint64_t input;
    AggregateFunction func;
    bool counts_rows = false;
};

// Equal key columns of a hash join: a position in the left input and one in
// the right input.
struct JoinKey {
    std::uint64_t left;
    std::uint64_t right;
};

// Nulls come first unless the statement says NULLS LAST.
struct PhysicalSortKey {
    std::uint64_t column;
    bool ascending = true;
    bool nulls_first = true;
};

struct PhysicalAssignment {
    std::string column;
    PhysicalExpr value;  // a literal
};

struct PhysicalPlan {
    enum class Kind : std::uint8_t {
        TableScan, HashJoin, HashAggregate, Sort, Projection, Limit, Insert, Update, Delete,
        DropTable, CreateTable, CreateIndex, DropIndex, AlterTable, CreateFunction,
        CreateTrigger, CreateJob, DropFunction, DropTrigger, DropJob, GridExchange,
        ShuffleWriter, Filter,
    };

    struct TableScan {
        std::string table_name;
        std::vector<std::uint64_t> projection;  // column positions; empty: all
        std::vector<std::string> files;         // read-optimized files to read after memory
        std::optional<PhysicalExpr> filter;     // over the table's full schema
    };
    struct HashJoin {
        std::vector<JoinKey> keys;
        std::unique_ptr<PhysicalPlan> left;
        std::unique_ptr<PhysicalPlan> right;
        JoinType join_type;
    };
    // Output: the group columns, then one column per aggregate.
    struct HashAggregate {
        std::vector<std::uint64_t> group_by;
        std::vector<AggregateSpec> aggregates;
        std::unique_ptr<PhysicalPlan> input;
        AggregateMode mode = AggregateMode::Single;
    };
    struct Sort {
        std::vector<PhysicalSortKey> keys;
        std::unique_ptr<PhysicalPlan> input;
    };
    // `names` holds one entry per expression; an absent one is "col_{i}".
    struct Projection {
        std::vector<PhysicalExpr> exprs;
        std::vector<std::optional<std::string>> names;
        std::unique_ptr<PhysicalPlan> input;
    };
    struct Limit {
        std::unique_ptr<PhysicalPlan> input;
        std::uint64_t limit;
        std::uint64_t offset;
    };
    struct Insert {
        std::string table_name;
        std::vector<std::string> columns;
        // Literals only: the logical plan's rows, which the planner checks
        // and hands on as they are.
        std::vector<std::vector<LogicalExpr>> rows;
    };
    struct Update {
        std::string table_name;
        std::vector<PhysicalAssignment> assignments;
        std::optional<PhysicalExpr> selection;
    };
    struct Delete {
        std::string table_name;
        std::optional<PhysicalExpr> selection;
    };
    using DropTable = sql::DropTable;
    using CreateTable = sql::CreateTable;
    using CreateIndex = sql::CreateIndex;
    using DropIndex = sql::DropIndex;
    using AlterTable = sql::AlterTable;
    using CreateFunction = sql::CreateFunction;
    using CreateTrigger = sql::CreateTrigger;
    using CreateJob = sql::CreateJob;
    using DropFunction = sql::DropFunction;
    using DropTrigger = sql::DropTrigger;
    using DropJob = sql::DropJob;
    // GridExchange and ShuffleWriter belong to a distributed executor that
    // this engine does not have: no planner makes them and the operator
    // builder refuses them.
    struct GridExchange {};
    struct ShuffleWriter {
        std::unique_ptr<PhysicalPlan> input;
    };
    struct Filter {
        std::unique_ptr<PhysicalPlan> input;
        PhysicalExpr predicate;
    };

    using Node = std::variant<TableScan, HashJoin, HashAggregate, Sort, Projection, Limit, Insert,
                              Update, Delete, DropTable, CreateTable, CreateIndex, DropIndex,
                              AlterTable, CreateFunction, CreateTrigger, CreateJob, DropFunction,
                              DropTrigger, DropJob, GridExchange, ShuffleWriter, Filter>;
    Node node;

    Kind kind() const { return static_cast<Kind>(node.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    T* as() { return std::get_if<T>(&node); }
};

// `plan` moved to the heap, to become a child of another node.
inline std::unique_ptr<PhysicalPlan> boxed(PhysicalPlan plan) {
    return std::make_unique<PhysicalPlan>(std::move(plan));
}

// The kind's name, as messages and debug texts write it: "TableScan",
// "HashJoin", ...
std::string_view debug_name(PhysicalPlan::Kind kind);

}  // namespace vyk::sql
