// HashAggregateOperator: GROUP BY with COUNT, SUM, AVG, MIN and MAX.
//
// The first `next` pulls the whole input and hands out one batch: one row
// per group (groups in order of their first row), or exactly one row
// without GROUP BY, even over an empty input. Its columns are the group
// keys (each group's first row's values), then one column per aggregate,
// computed as aggregate_functions.hpp states for the operator's mode. Every
// later call returns the end until `reset`.
//
// With a spill state (`set_spill`, which no plan gives) the input held in
// memory is aggregated to partial states and written to a spill file
// whenever it reaches the state's memory limit; at the end the files are
// read back and their states merged, so the result is the same as in
// memory (up to the order of the groups).
#pragma once

#include <optional>
#include <vector>

#include "sql/executor/aggregate_functions.hpp"
#include "sql/executor/operator.hpp"
#include "sql/executor/spill.hpp"
#include "sql/planner/physical_plan.hpp"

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

    Result<columnar::RecordBatchRef> aggregate(const std::vector<columnar::RecordBatchRef>& batches,
                                               const Layout& layout, AggregatePhase phase) const;
    Result<columnar::RecordBatchRef> run_with_spill();
    Status spill_held(std::vector<columnar::RecordBatchRef>& held, std::vector<std::string>& files);
    columnar::SchemaRef schema_for(AggregatePhase phase) const;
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
