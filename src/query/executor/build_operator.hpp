// build_operator: a query's PhysicalPlan to the tree of operators that runs
// it, one operator per node (a scan whose predicate was not applied while
// its batches were gathered gets a FilterOperator above it). Each operator
// keeps copies of what it needs from its node, never references into the
// plan, so the plan may go as soon as the tree is built.
//
// A hash join's output is the left input's fields, then the right input's,
// those of the side that a LEFT or RIGHT join may leave unmatched made
// nullable; a hash aggregate's is its group fields as the input has them,
// then one nullable field per aggregate named by its output name or
// "agg_{func}", of the type the aggregate yields in the node's mode; a
// projection's is one nullable field per expression, named by the node or
// "col_{i}", of the type the expression evaluates to.
//
// Two choices of the builder make a tree cheaper without changing what it
// answers or whether it fails. A table scan hands out only the columns that
// the operators above it read, their positions mapped onto the narrower
// batches. A row filter over an INNER join whose predicate can fail only
// through its columns' types, and does not, hands the conjuncts that read
// one input to the join as that input's filter, and keeps the rest above.
//
// Building a table scan, a hash aggregate and a hash join records marker 1,
// 2 and 3 in the access history, before the node's inputs are built. Plan
// kinds without an operator (the statements that run without one, and the
// distributed placeholders) are refused with NotImplemented.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/executor/access_history.hpp"
#include "query/executor/operator.hpp"
#include "query/executor/operators/table_scan.hpp"
#include "query/planner/physical_plan.hpp"
#include "util/rw_locked.hpp"

namespace vyk::sql {

// Relations that a query reads in place of tables, by the table name its
// scans give them: the fresh stored results of the materialized views it
// names.
using StoredRelationMap = std::unordered_map<std::string, columnar::RecordBatchList>;

// What building a tree reads and writes of its database. The caller holds
// the read lock of `table_batches` while the tree is built and run.
struct BuildContext {
    // The storage tables that hold a SQL table's rows, in scan order.
    std::function<std::vector<std::string>(std::string_view table)> storage_tables;
    const ColumnarCache& cache;
    const TableBatchMap& table_batches;
    const RwLocked<TableSchemaMap>& table_schemas;
    RwLocked<AccessHistory>& access_history;
    // A scan of one of these names reads the relation, not the table.
    const StoredRelationMap& stored_relations;
};

Result<OperatorPtr> build_operator(const PhysicalPlan& plan, const BuildContext& context);

}  // namespace vyk::sql
