#include "query/executor/operators/hash_aggregate.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "query/executor/group_table.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

HashAggregateOperator::HashAggregateOperator(std::vector<uint64_t> group_by, std::vector<AggregateSpec> aggregates,
                                             AggregateMode mode, OperatorPtr input, SchemaRef schema)
    : aggregates_(std::move(aggregates)), mode_(mode), input_(std::move(input)), schema_(std::move(schema)) {
    layout_.group_by.assign(group_by.begin(), group_by.end());
    for (const AggregateSpec& spec : aggregates_) layout_.inputs.push_back(spec.input);
}

Status HashAggregateOperator::reset() {
    done_ = false;
    return input_->reset();
}

HashAggregateOperator::Layout HashAggregateOperator::state_layout() const {
    Layout layout;
    size_t keys = layout_.group_by.size();
    for (size_t k = 0; k < keys; ++k) layout.group_by.push_back(k);
    for (size_t i = 0; i < aggregates_.size(); ++i) layout.inputs.push_back(keys + i);
    return layout;
}

SchemaRef HashAggregateOperator::schema_for(AggregatePhase phase, const SchemaRef& input_schema,
                                           const Layout& layout) const {
    AggregatePhase own = phase_of(mode_);
    if (phase.writes_states == own.writes_states && !phase.exact_states) return schema_;
    std::vector<FieldRef> fields(schema_->fields().begin(), schema_->fields().begin() + layout_.group_by.size());
    for (size_t i = 0; i < aggregates_.size(); ++i) {
        const auto& declared = schema_->field(layout_.group_by.size() + i);
        const AggregateSpec& spec = aggregates_[i];
        DataType type = spec.counts_rows && !phase.reads_states
                            ? aggregate_output_type(spec.func, phase)
                            : aggregate_output_type(spec.func, phase, input_schema->field(layout.inputs[i])->type());
        fields.push_back(make_field(declared->name(), std::move(type)));
    }
    return make_schema(std::move(fields));
}

Result<RecordBatchRef> HashAggregateOperator::next() {
    if (done_) return nullptr;
    done_ = true;
    if (spill_) return run_with_spill();
    std::vector<RecordBatchRef> held;
    while (true) {
        VYK_ASSIGN(auto batch, input_->next());
        if (!batch) break;
        if (batch->num_rows() > 0) held.push_back(std::move(batch));
    }
    return aggregate(held, layout_, phase_of(mode_));
}

namespace {

// Rows per run of a large input: runs are aggregated on the default pool and
// their totals merged in input order. Runs are cut by row position whatever
// the batch sizes and the thread count, and whether an input is aggregated
// in runs depends only on its first run, so the answer (a float sum's
// rounding included) is the same on every machine. An input of one run is
// aggregated on the calling thread.
constexpr size_t kRunRows = size_t{1} << 15;
// An input is aggregated in runs when its first run has at most this share
// of its rows as groups.
constexpr size_t kFewGroupsShare = 4;

// Rows of one input batch.
struct BatchSlice {
    const RecordBatch* batch;
    size_t offset;
    size_t rows;
};

// Column `position` over consecutive rows (of type `type`): the batch's own
// column or a view of it when they lie in one batch, else the slices joined.
Result<ArrayRef> slices_column(const std::vector<BatchSlice>& slices, size_t position, const DataType& type) {
    if (slices.empty()) return make_null_array(type, 0);
    std::vector<ArrayRef> parts;
    for (const BatchSlice& slice : slices) {
        const ArrayRef& column = slice.batch->column(position);
        parts.push_back(slice.rows == column->length() ? column : column->slice(slice.offset, slice.rows));
    }
    return concat(parts);
}

// The columns of consecutive rows, each joined once however many
// aggregates read it.
class RunColumns {
public:
    RunColumns(const std::vector<BatchSlice>& slices, const SchemaRef& schema) : slices_(slices), schema_(schema) {}

    Result<ArrayRef> get(size_t position) {
        if (auto it = joined_.find(position); it != joined_.end()) return it->second;
        VYK_ASSIGN(auto column, slices_column(slices_, position, schema_->field(position)->type()));
        joined_.emplace(position, column);
        return column;
    }

private:
    const std::vector<BatchSlice>& slices_;
    const SchemaRef& schema_;
    std::unordered_map<size_t, ArrayRef> joined_;
};

}  // namespace

// Consecutive rows of the input, in input order.
struct HashAggregateOperator::InputRun {
    std::vector<BatchSlice> slices;
    size_t rows = 0;
};

std::vector<HashAggregateOperator::InputRun> HashAggregateOperator::cut_into_runs(
    const std::vector<RecordBatchRef>& batches) {
    std::vector<InputRun> runs(1);
    for (const auto& batch : batches) {
        for (size_t offset = 0; offset < batch->num_rows();) {
            if (runs.back().rows == kRunRows) runs.emplace_back();
            InputRun& run = runs.back();
            size_t take = std::min(batch->num_rows() - offset, kRunRows - run.rows);
            run.slices.push_back({batch.get(), offset, take});
            run.rows += take;
            offset += take;
        }
    }
    return runs;
}

// A run's groups with their key values, and each aggregate's totals.
struct HashAggregateOperator::RunTotals {
    std::vector<ArrayRef> keys;
    size_t groups = 0;
    std::vector<AggregateTotals> totals;
};

Status HashAggregateOperator::check_columns(const std::vector<RecordBatchRef>& batches,
                                            const std::vector<size_t>& positions) const {
    const SchemaRef& schema = batches.empty() ? input_->schema() : batches[0]->schema();
    for (size_t position : positions) {
        if (position >= schema->num_fields())
            return fail(err::SqlExecution{"aggregate input column " + std::to_string(position) + " out of range (" +
                                              std::to_string(schema->num_fields()) + ")",
                                          "HashAggregate"});
        for (const auto& batch : batches)
            if (position >= batch->num_columns() || !(batch->column(position)->type() == batches[0]->column(position)->type()))
                return fail(invalid_argument("batches of the aggregate's input disagree at column " + std::to_string(position)));
    }
    return {};
}

Result<size_t> HashAggregateOperator::each_aggregate(const InputRun& run, const SchemaRef& input_schema,
                                                     const Layout& layout, AggregatePhase phase,
                                                     std::vector<ArrayRef>& keys, const AggregateUse& use) const {
    RunColumns columns(run.slices, input_schema);
    Grouping grouping;
    GroupIds groups{nullptr, 1};
    if (!layout.group_by.empty()) {
        std::vector<ArrayRef> key_columns;
        for (size_t key : layout.group_by) {
            VYK_ASSIGN(auto column, columns.get(key));
            key_columns.push_back(std::move(column));
        }
        VYK_ASSIGN(grouping, assign_groups(key_columns, run.rows));
        groups = {grouping.group_ids.data(), grouping.representatives.size()};
        for (const auto& column : key_columns) keys.push_back(gather(*column, grouping.representatives));
    }
    for (size_t i = 0; i < aggregates_.size(); ++i) {
        bool counts_rows = aggregates_[i].counts_rows && !phase.reads_states;
        ArrayRef column;
        if (counts_rows) {
            column = make_null_array(TypeId::Null, run.rows);
        } else {
            VYK_ASSIGN(column, columns.get(layout.inputs[i]));
        }
        VYK_TRY(use(i, counts_rows, *column, groups));
    }
    return groups.count;
}

Result<RecordBatchRef> HashAggregateOperator::aggregate(const std::vector<RecordBatchRef>& batches,
                                                        const Layout& layout, AggregatePhase phase) const {
    std::vector<size_t> read = layout.group_by;
    for (size_t i = 0; i < aggregates_.size(); ++i)
        if (!aggregates_[i].counts_rows || phase.reads_states) read.push_back(layout.inputs[i]);
    VYK_TRY(check_columns(batches, read));
    const SchemaRef& input_schema = batches.empty() ? input_->schema() : batches[0]->schema();
    SchemaRef schema = schema_for(phase, input_schema, layout);
    if (batches.empty() && !layout.group_by.empty()) return RecordBatch::empty(schema);
    InputRun all;
    for (const auto& batch : batches) {
        all.slices.push_back({batch.get(), 0, batch->num_rows()});
        all.rows += batch->num_rows();
    }
    // States hold one row per group of each input they come from, so they
    // are few and merge in one pass.
    if (all.rows > kRunRows && !phase.reads_states) {
        std::vector<InputRun> runs = cut_into_runs(batches);
        VYK_ASSIGN(RunTotals first, total_run(runs[0], input_schema, layout, phase));
        // With many groups per run, merging the runs costs about as much as
        // aggregating in one pass, which is then done instead.
        if (first.groups <= kRunRows / kFewGroupsShare)
            return aggregate_runs(runs, std::move(first), input_schema, layout, phase);
    }
    std::vector<ArrayRef> columns;
    auto compute = [&](size_t i, bool counts_rows, const Array& column, GroupIds groups) -> Status {
        VYK_ASSIGN(auto result, compute_aggregate(aggregates_[i].func, counts_rows, column, groups, phase));
        columns.push_back(std::move(result));
        return {};
    };
    VYK_ASSIGN(size_t groups, each_aggregate(all, input_schema, layout, phase, columns, compute));
    return RecordBatch::make(schema, std::move(columns), groups);
}

Result<HashAggregateOperator::RunTotals> HashAggregateOperator::total_run(const InputRun& run,
                                                                          const SchemaRef& input_schema,
                                                                          const Layout& layout,
                                                                          AggregatePhase phase) const {
    RunTotals out;
    auto total = [&](size_t i, bool counts_rows, const Array& column, GroupIds groups) -> Status {
        VYK_ASSIGN(auto totals, AggregateTotals::of_rows(aggregates_[i].func, counts_rows, column, groups, phase));
        out.totals.push_back(std::move(totals));
        return {};
    };
    VYK_ASSIGN(out.groups, each_aggregate(run, input_schema, layout, phase, out.keys, total));
    return out;
}

Result<RecordBatchRef> HashAggregateOperator::aggregate_runs(const std::vector<InputRun>& runs, RunTotals first,
                                                             const SchemaRef& input_schema, const Layout& layout,
                                                             AggregatePhase phase) const {
    std::vector<std::optional<Result<RunTotals>>> results(runs.size() - 1);
    auto total_one = [&](size_t r) { results[r].emplace(total_run(runs[r + 1], input_schema, layout, phase)); };
    for_each_index(results.size(), total_one);
    std::vector<RunTotals> totals;
    totals.push_back(std::move(first));
    for (auto& result : results) {
        if (!*result) return fail(std::move(*result).error());
        totals.push_back(std::move(**result));
    }
    // The runs' groups in run order, grouped again: a group's first row in
    // the first run that has it comes before the first row of every group
    // seen later, so the merged groups keep the order of their first row.
    std::vector<ArrayRef> columns;
    std::vector<uint32_t> merged_group;  // per group of each run in turn
    size_t groups = 1;
    if (layout.group_by.empty()) {
        merged_group.assign(runs.size(), 0);
    } else {
        std::vector<ArrayRef> run_keys;
        for (size_t k = 0; k < layout.group_by.size(); ++k) {
            std::vector<ArrayRef> parts;
            for (const RunTotals& run : totals) parts.push_back(run.keys[k]);
            VYK_ASSIGN(auto joined, concat(parts));
            run_keys.push_back(std::move(joined));
        }
        VYK_ASSIGN(Grouping grouping, assign_groups(run_keys, run_keys[0]->length()));
        for (const auto& key : run_keys) columns.push_back(gather(*key, grouping.representatives));
        merged_group = std::move(grouping.group_ids);
        groups = grouping.representatives.size();
    }
    for (size_t i = 0; i < aggregates_.size(); ++i) {
        AggregateTotals merged = totals[0].totals[i].empty_like(groups);
        size_t run_start = 0;
        for (const RunTotals& run : totals) {
            merged.merge(run.totals[i], merged_group.data() + run_start);
            run_start += run.groups;
        }
        VYK_ASSIGN(auto column, merged.finish());
        columns.push_back(std::move(column));
    }
    return RecordBatch::make(schema_for(phase, input_schema, layout), std::move(columns), groups);
}

Status HashAggregateOperator::spill_held(std::vector<RecordBatchRef>& held, std::vector<std::string>& files) {
    // A Final operator's input already holds states, which merge into states.
    AggregatePhase to_states{phase_of(mode_).reads_states, true, true};
    VYK_ASSIGN(auto partial, aggregate(held, layout_, to_states));
    VYK_ASSIGN(auto path, spill_partial_batch(*spill_, *partial));
    files.push_back(std::move(path));
    spill_->buffered_bytes = 0;
    held.clear();
    return {};
}

Result<RecordBatchRef> HashAggregateOperator::run_with_spill() {
    // Any failure drops the spill state with its files.
    auto result = [&]() -> Result<RecordBatchRef> {
        std::vector<RecordBatchRef> held;
        std::vector<std::string> files;
        while (true) {
            VYK_ASSIGN(auto batch, input_->next());
            if (!batch) break;
            if (batch->num_rows() == 0) continue;
            spill_->buffered_bytes += batch->memory_size();
            held.push_back(std::move(batch));
            if (spill_->buffered_bytes >= spill_->memory_limit) VYK_TRY(spill_held(held, files));
        }
        if (files.empty()) return aggregate(held, layout_, phase_of(mode_));
        if (!held.empty()) VYK_TRY(spill_held(held, files));
        std::vector<RecordBatchRef> states;
        for (const auto& path : files) {
            VYK_ASSIGN(auto batches, spill_reload(path));
            states.insert(states.end(), batches.begin(), batches.end());
        }
        // Merging ends in the operator's own output: values, or states for
        // a Partial operator.
        AggregatePhase merge{true, phase_of(mode_).writes_states};
        return aggregate(states, state_layout(), merge);
    }();
    if (!result) spill_.reset();
    return result;
}

}  // namespace vyk::sql
