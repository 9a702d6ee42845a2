// HashAggregateOperator: GROUP BY with COUNT, SUM, AVG, MIN and MAX.
//
// The first `next` pulls the whole input and hands out one batch: one row
// per group (groups in order of their first row), or exactly one row
// without GROUP BY, even over an empty input. Its columns are the group
// keys (each group's first row's values), then one column per aggregate,
// computed as aggregate_functions.hpp states for the operator's mode. Every
// later call returns the end until `reset`.
//
// An input of rows longer than one run (a fixed number of rows) whose first
// run has few groups is cut into runs by row position; the runs are grouped
// and totalled on the default pool and their totals merged in run order,
// so a float sum adds each run's sum in turn. The cut depends on neither the
// batch sizes nor the thread count. Other inputs are aggregated in one pass
// on the calling thread.
//
// With a spill state (`set_spill`, which no plan gives) the input held in
// memory is aggregated to spilled states (integer sums exact) and written to
// a spill file whenever it reaches the state's memory limit; at the end the
// files are read back and their states merged, so the result is the same as
// in memory (up to the order of the groups).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "query/executor/aggregate_functions.hpp"
#include "query/executor/operator.hpp"
#include "query/executor/spill.hpp"
#include "query/planner/physical_plan.hpp"

namespace vyk::sql {

class HashAggregateOperator final : public Operator {
public:
    // `schema` is the output schema: the group fields, then one field per
    // aggregate of the type aggregate_output_type gives for `mode`.
    HashAggregateOperator(std::vector<uint64_t> group_by, std::vector<AggregateSpec> aggregates, AggregateMode mode,
                          OperatorPtr input, columnar::SchemaRef schema);

    const columnar::SchemaRef& schema() const override { return schema_; }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override;

    void set_spill(AggregateSpillState spill) { spill_ = std::move(spill); }

private:
    // Where an aggregation finds its keys and aggregated columns.
    struct Layout {
        std::vector<size_t> group_by;
        std::vector<size_t> inputs;  // per aggregate
    };

    struct InputRun;
    struct RunTotals;
    // Takes aggregate i's column (rows or states) and the groups of its rows.
    using AggregateUse = std::function<Status(size_t i, bool counts_rows, const columnar::Array& column, GroupIds groups)>;

    Result<columnar::RecordBatchRef> aggregate(const std::vector<columnar::RecordBatchRef>& batches,
                                               const Layout& layout, AggregatePhase phase) const;
    // Every column the aggregation reads lies in the input and has one type
    // in all of its batches.
    Status check_columns(const std::vector<columnar::RecordBatchRef>& batches, const std::vector<size_t>& positions) const;
    // The input cut into runs of a fixed number of rows, by row position.
    static std::vector<InputRun> cut_into_runs(const std::vector<columnar::RecordBatchRef>& batches);
    // Groups a run's rows by the layout's keys, in order of their first row,
    // appending each group's key values to `keys`; then calls `use` for each
    // aggregate in order. Answers the number of groups.
    Result<size_t> each_aggregate(const InputRun& run, const columnar::SchemaRef& input_schema, const Layout& layout,
                                  AggregatePhase phase, std::vector<columnar::ArrayRef>& keys,
                                  const AggregateUse& use) const;
    Result<RunTotals> total_run(const InputRun& run, const columnar::SchemaRef& input_schema, const Layout& layout,
                                AggregatePhase phase) const;
    // The totals of the runs after the first (whose totals are `first`) on
    // the default pool, merged in run order.
    Result<columnar::RecordBatchRef> aggregate_runs(const std::vector<InputRun>& runs, RunTotals first,
                                                    const columnar::SchemaRef& input_schema, const Layout& layout,
                                                    AggregatePhase phase) const;
    Result<columnar::RecordBatchRef> run_with_spill();
    Status spill_held(std::vector<columnar::RecordBatchRef>& held, std::vector<std::string>& files);
    // The output schema of `phase` over input columns of `input_schema` laid
    // out as `layout` says.
    columnar::SchemaRef schema_for(AggregatePhase phase, const columnar::SchemaRef& input_schema,
                                   const Layout& layout) const;
    // The layout of a partial-state batch: keys first, then one state per
    // aggregate.
    Layout state_layout() const;

    Layout layout_;
    std::vector<AggregateSpec> aggregates_;
    AggregateMode mode_;
    OperatorPtr input_;
    columnar::SchemaRef schema_;
    std::optional<AggregateSpillState> spill_;
    bool done_ = false;
};

}  // namespace vyk::sql
