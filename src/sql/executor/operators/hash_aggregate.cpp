/*
 * Runs the hash aggregate: next collects the input batches, and aggregate turns them into one
 * result batch for a given phase. aggregate concatenates each column it reads only once, numbers
 * the groups with assign_groups, gathers each group's first-row keys and calls compute_aggregate
 * once per aggregate. With a spill state, run_with_spill turns held input into state batches
 * written to files, reloads them and merges them through state_layout, whose positions describe
 * those state batches rather than the original input.
 */
#include "sql/executor/operators/hash_aggregate.hpp"

#include <unordered_map>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "sql/executor/group_table.hpp"

namespace vyk::sql {

using namespace columnar;

HashAggregateOperator::HashAggregateOperator(std::vector<uint64_t> group_by, std::vector<AggregateSpec> aggregates,
                                             AggregateMode mode, OperatorPtr input, SchemaRef schema)
    : aggregates_(std::move(aggregates)), mode_(mode), input_(std::move(input)), schema_(std::move(schema)) {
    // layout_ holds positions within the input batches; state_layout gives positions within state
    // batches.
    layout_.group_by.assign(group_by.begin(), group_by.end());
    for (const AggregateSpec& spec : aggregates_) layout_.inputs.push_back(spec.input);
}

Status HashAggregateOperator::reset() {
    done_ = false;
    // Only done_ is cleared; a spill state set earlier stays for the next run.
    return input_->reset();
}

HashAggregateOperator::Layout HashAggregateOperator::state_layout() const {
    Layout layout;
    size_t keys = layout_.group_by.size();
    for (size_t k = 0; k < keys; ++k) layout.group_by.push_back(k);
    // Two keys and three aggregates give keys at {0, 1} and aggregate states at {2, 3, 4}, the
    // column order that aggregate writes.
    for (size_t i = 0; i < aggregates_.size(); ++i) layout.inputs.push_back(keys + i);
    return layout;
}

SchemaRef HashAggregateOperator::schema_for(AggregatePhase phase) const {
    AggregatePhase own = phase_of(mode_);
    // Phases that write the same kind of output share the declared schema; otherwise the group
    // fields are kept and each aggregate's field is retyped for the phase under its declared name,
    // as when a Single operator writes partial states to spill.
    if (phase.writes_states == own.writes_states) return schema_;
    std::vector<FieldRef> fields(schema_->fields().begin(), schema_->fields().begin() + layout_.group_by.size());
    for (size_t i = 0; i < aggregates_.size(); ++i) {
        const auto& declared = schema_->field(layout_.group_by.size() + i);
        fields.push_back(make_field(declared->name(), aggregate_output_type(aggregates_[i].func, phase)));
    }
    return make_schema(std::move(fields));
}

Result<RecordBatchRef> HashAggregateOperator::next() {
    // The first call produces the whole result; every later call reports the end until reset.
    if (done_) return nullptr;
    done_ = true;
    if (spill_) return run_with_spill();
    std::vector<RecordBatchRef> held;
    while (true) {
        VYK_ASSIGN(auto batch, input_->next());
        if (!batch) break;
        // Empty batches are dropped, so they never take part in the type checks of join_column.
        if (batch->num_rows() > 0) held.push_back(std::move(batch));
    }
    return aggregate(held, layout_, phase_of(mode_));
}

Result<RecordBatchRef> HashAggregateOperator::aggregate(const std::vector<RecordBatchRef>& batches,
                                                        const Layout& layout, AggregatePhase phase) const {
    SchemaRef schema = schema_for(phase);
    bool global = layout.group_by.empty();
    // With GROUP BY and no rows there are no groups, so the result has no rows; without GROUP BY
    // the code goes on and yields one row over zero-length columns.
    if (batches.empty() && !global) return RecordBatch::empty(schema);
    // Only the columns the aggregation reads are joined across batches,
    // each once however many aggregates read it.
    size_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    std::unordered_map<size_t, ArrayRef> joined;
    auto join_column = [&](size_t position) -> Result<ArrayRef> {
        // With no batches the input operator's schema supplies the type; otherwise the first
        // batch's schema does, which during a merge is a state batch.
        const SchemaRef& input_schema = batches.empty() ? input_->schema() : batches[0]->schema();
        if (position >= input_schema->num_fields())
            return fail(err::SqlExecution{"aggregate input column " + std::to_string(position) + " out of range (" +
                                              std::to_string(input_schema->num_fields()) + ")",
                                          "HashAggregate"});
        // A zero-length column of the right type lets compute_aggregate produce the global row
        // over no input.
        if (batches.empty()) return make_null_array(input_schema->field(position)->type(), 0);
        std::vector<ArrayRef> parts;
        for (const auto& batch : batches) {
            // Every batch must have the column, with the same type as the first batch's.
            if (position >= batch->num_columns() || !(batch->column(position)->type() == batches[0]->column(position)->type()))
                return fail(invalid_argument("batches of the aggregate's input disagree at column " + std::to_string(position)));
            parts.push_back(batch->column(position));
        }
        return concat(parts);
    };
    auto input_column = [&](size_t position) -> Result<ArrayRef> {
        // A column read by several keys or aggregates is concatenated only once.
        if (auto it = joined.find(position); it != joined.end()) return it->second;
        VYK_ASSIGN(auto column, join_column(position));
        joined.emplace(position, column);
        return column;
    };
    std::vector<ArrayRef> columns;
    Grouping grouping;
    // Without GROUP BY every row falls in group 0, the only group.
    GroupIds groups{nullptr, 1};
    if (!global) {
        std::vector<ArrayRef> keys;
        for (size_t key : layout.group_by) {
            VYK_ASSIGN(auto column, input_column(key));
            keys.push_back(std::move(column));
        }
        VYK_ASSIGN(grouping, assign_groups(keys, rows));
        groups = {grouping.group_ids.data(), grouping.representatives.size()};
        // Each key column is cut down to the values of the representative rows, one per group in
        // group order.
        for (const auto& key : keys) columns.push_back(gather(*key, grouping.representatives));
    }
    for (size_t i = 0; i < aggregates_.size(); ++i) {
        const AggregateSpec& spec = aggregates_[i];
        // Only a phase that reads rows counts rows; when reading states, a COUNT(*) reads its
        // Int64 state column like any other aggregate.
        bool counts_rows = spec.counts_rows && !phase.reads_states;
        ArrayRef column;
        if (counts_rows) {
            // An all-null column of the row count carries nothing but the length.
            column = make_null_array(TypeId::Null, rows);
        } else {
            VYK_ASSIGN(column, input_column(layout.inputs[i]));
        }
        VYK_ASSIGN(auto result, compute_aggregate(spec.func, counts_rows, *column, groups, phase));
        columns.push_back(std::move(result));
    }
    return RecordBatch::make(schema, std::move(columns), global ? 1 : grouping.representatives.size());
}

Status HashAggregateOperator::spill_held(std::vector<RecordBatchRef>& held, std::vector<std::string>& files) {
    // A Final operator's input already holds states, which merge into states.
    AggregatePhase to_states = phase_of(mode_).reads_states ? kMergeStates : phase_of(AggregateMode::Partial);
    VYK_ASSIGN(auto partial, aggregate(held, layout_, to_states));
    VYK_ASSIGN(auto path, spill_partial_batch(*spill_, *partial));
    files.push_back(std::move(path));
    // The byte count restarts after each spill, so the limit applies to the input held since the
    // last file.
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
            // Spills as soon as the held input reaches the limit, so it can pass the limit only by
            // the last batch added.
            if (spill_->buffered_bytes >= spill_->memory_limit) VYK_TRY(spill_held(held, files));
        }
        // When nothing was spilled, the run is the same as next without spill.
        if (files.empty()) return aggregate(held, layout_, phase_of(mode_));
        // The input still held is spilled too, so every row reaches the merge only as a state.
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
