/*
 * Runs the in-memory hash join: it pulls both inputs, checks their size against the memory limit,
 * picks the build side, applies the input filters, then indexes the build batch in a JoinHashTable
 * and probes it batch by batch. `build_` holds one join's state: the build batch and its widened
 * keys, the table, the probe batches with a cursor into them, and a queue of probe answers that
 * `next` drains in order. Output rows are gathered from row-index lists, where kNoRow marks the
 * side filled with NULL. A left input past the limit with a spill state hands its held batches
 * over to the partitioned mode instead.
 */
#include "query/executor/operators/join.hpp"

#include <algorithm>

#include "columnar/builder.hpp"
#include "columnar/kernels/cast.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "query/executor/hash_utils.hpp"
#include "query/executor/operators/filter.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Stands for "no row of this side": the output row is NULL there.
constexpr uint32_t kNoRow = 0xFFFFFFFF;

// Only these three types are widened to a common key type; any other pair must match exactly.
bool is_number(TypeId id) { return id == TypeId::Int32 || id == TypeId::Int64 || id == TypeId::Float64; }

// The type both columns of a key pair are compared in.
Result<DataType> common_key_type(const DataType& a, const DataType& b) {
    if (a == b) return a;
    // Int32 with Int64 gives Int64; Int32 or Int64 with Float64 gives Float64; equal types
    // returned above stay as they are.
    if (is_number(a.id()) && is_number(b.id()))
        return DataType(a.id() == TypeId::Float64 || b.id() == TypeId::Float64 ? TypeId::Float64 : TypeId::Int64);
    // A Utf8 key against an Int64 key ends here, so keys_of fails and the join returns this error.
    return fail(err::NotImplemented{"join keys of types " + a.name() + " and " + b.name() + " cannot be compared"});
}

Result<ArrayRef> as_type(const ArrayRef& column, const DataType& type) {
    // A key already of the target type is passed on without a cast.
    if (column->type() == type) return column;
    return cast(column, type);
}

// The NULL-filled side of an outer join row holds one of these types.
Status check_nullable_output(const DataType& type) {
    switch (type.id()) {
        case TypeId::Boolean: case TypeId::Int32: case TypeId::Int64: case TypeId::Float64: case TypeId::Utf8:
            return {};
        default:
            // The error names create_column_with_nulls as its context, for any type outside the
            // five listed above.
            return fail(err::SqlExecution{"Unsupported type: " + type.name(), "create_column_with_nulls"});
    }
}

// Rows at `rows` of each source column, NULL where a row is kNoRow; large
// outputs gather their columns in parallel.
Result<std::vector<ArrayRef>> gather_columns(const std::vector<ArrayRef>& sources, const std::vector<uint32_t>& rows) {
    // 65,536 rows; smaller outputs, and outputs of one column, are gathered on the calling thread.
    constexpr size_t kParallelRows = 1 << 16;
    bool any_none = std::find(rows.begin(), rows.end(), kNoRow) != rows.end();
    BufferRef validity;
    if (any_none) {
        // Types are checked before any gathering, so an unsupported type fails without building
        // columns.
        for (const auto& source : sources) VYK_TRY(check_nullable_output(source->type()));
        BufferBuilder bits;
        bits.resize(bitmap_bytes(rows.size()));
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k] != kNoRow) set_bit(bits.data(), k);
        validity = bits.finish();
    }
    // A null bitmap tells gather that every row is present.
    const uint8_t* row_validity = validity ? validity->data() : nullptr;
    std::vector<ArrayRef> out(sources.size());
    // Each task writes only its own slot `out[c]`, so parallel tasks share no output slot.
    auto gather_one = [&](size_t c) { out[c] = gather(*sources[c], rows, row_validity); };
    auto pool = default_pool();
    if (pool && sources.size() > 1 && rows.size() >= kParallelRows)
        (*pool)->parallel_for(sources.size(), gather_one);
    else
        for (size_t c = 0; c < sources.size(); ++c) gather_one(c);
    return out;
}

}  // namespace

HashJoinOperator::HashJoinOperator(OperatorPtr left, OperatorPtr right, SchemaRef schema, std::vector<JoinKey> keys,
                                   JoinType join_type, uint64_t memory_limit)
    : left_(std::move(left)),
      right_(std::move(right)),
      join_type_(join_type),
      schema_(std::move(schema)),
      memory_limit_(memory_limit) {
    // Key k pairs left column left_keys_[k] with right column right_keys_[k]; the two lists keep
    // that pairing by index.
    for (const JoinKey& key : keys) {
        left_keys_.push_back(key.left);
        right_keys_.push_back(key.right);
    }
    // Sizes the per-partition file lists and depths to the fan-out before any call can reach the
    // partitioned mode.
    clear_partitions();
}

void HashJoinOperator::clear_partitions() {
    partition_count_ = kPartitionFanOut;
    next_partition_ = 0;
    left_spill_files_.assign(partition_count_, {});
    right_spill_files_.assign(partition_count_, {});
    left_held_.clear();
    right_held_.clear();
    held_bytes_ = 0;
    partition_depths_.assign(partition_count_, 0);
    null_key_files_.clear();
    next_null_key_file_ = 0;
}

Result<RecordBatchRef> HashJoinOperator::next() {
    // Once the end has been returned, every later call returns it again until `reset`.
    if (done_) return nullptr;
    // The build step answers the first batch, of the in-memory join or of
    // the partitioned mode it may switch to.
    if (phase_ == Phase::Direct && !has_build_) return build_step();
    // After the switch, the partition loop drives every call.
    if (phase_ == Phase::Partitioned) return partition_loop();
    if (has_build_) return probe_next();
    done_ = true;
    return nullptr;
}

Status HashJoinOperator::reset() {
    clear_build();
    clear_partitions();
    done_ = false;
    phase_ = Phase::Direct;
    VYK_TRY(left_->reset());
    return right_->reset();
}

Result<RecordBatchRef> HashJoinOperator::build_step() {
    std::vector<RecordBatchRef> left_batches, right_batches;
    uint64_t left_total = 0, right_total = 0, left_rows = 0, right_rows = 0;
    while (true) {
        VYK_ASSIGN(auto batch, left_->next());
        if (!batch) break;
        if (batch->num_rows() == 0) continue;
        left_total += batch->memory_size();
        left_rows += batch->num_rows();
        left_batches.push_back(std::move(batch));
        // Only the left input is checked while it is pulled: the held left batches move to the
        // partitioned mode and the right input has not been pulled yet.
        if (left_total > memory_limit_ && spill_) return enter_partitioned(std::move(left_batches));
    }
    while (true) {
        VYK_ASSIGN(auto batch, right_->next());
        if (!batch) break;
        if (batch->num_rows() == 0) continue;
        right_total += batch->memory_size();
        right_rows += batch->num_rows();
        right_batches.push_back(std::move(batch));
    }
    uint64_t smaller = std::min(left_total, right_total);
    // Fails only when both inputs pass the limit. With 256 MiB: left 300 MiB and right 100 MiB go
    // on (smaller is 100); left 300 and right 400 fail, reporting 300 MB.
    if (smaller > memory_limit_)
        return fail(err::Storage{"OOM: HashJoin 빌드 테이블 크기 (" + std::to_string(smaller >> 20) +
                                 " MB)가 메모리 한도 (" + std::to_string(memory_limit_ >> 20) + " MB)를 초과합니다."});
    // INNER with left 1000 rows and right 10 builds on the right; a tie, and every LEFT or RIGHT
    // join, builds on the left.
    Side build_side = join_type_ == JoinType::Inner && right_rows < left_rows ? Side::Right : Side::Left;
    VYK_TRY(filter_inputs(left_batches, Side::Left));
    VYK_TRY(filter_inputs(right_batches, Side::Right));
    auto& build_batches = build_side == Side::Left ? left_batches : right_batches;
    auto& probe_batches = build_side == Side::Left ? right_batches : left_batches;
    RecordBatchRef build_batch;
    if (build_batches.empty()) {
        // An empty build side still gets a batch of its input schema, so the table has zero rows
        // and probes match nothing.
        build_batch = RecordBatch::empty(input_schema(build_side));
    } else if (build_batches.size() == 1) {
        // A single batch is used as it is, with no concatenation.
        build_batch = build_batches[0];
    } else {
        VYK_ASSIGN(build_batch, concat_batches(build_batches[0]->schema(), build_batches));
    }
    VYK_TRY(start_build(std::move(build_batch), build_side, std::move(probe_batches)));
    return probe_next();
}

Result<RecordBatchRef> HashJoinOperator::filter_input(const RecordBatchRef& batch, Side side) const {
    const auto& filter = side == Side::Left ? left_filter_ : right_filter_;
    if (!filter) return batch;
    VYK_ASSIGN(auto keep, evaluate_predicate(*filter, *batch));
    return filter_rows(batch, *keep);
}

Status HashJoinOperator::filter_inputs(std::vector<RecordBatchRef>& batches, Side side) const {
    // Without a filter the batches are left untouched.
    if (!(side == Side::Left ? left_filter_ : right_filter_)) return {};
    std::vector<std::optional<Result<RecordBatchRef>>> filtered(batches.size());
    // Batches are filtered in parallel, each answer kept at its own index so the input order
    // survives.
    for_each_index(batches.size(), [&](size_t i) { filtered[i].emplace(filter_input(batches[i], side)); });
    std::vector<RecordBatchRef> kept;
    for (auto& rows : filtered) {
        // The first error in batch order is returned, and `batches` stays as it was.
        if (!*rows) return fail(std::move(*rows).error());
        if ((**rows)->num_rows() > 0) kept.push_back(std::move(**rows));
    }
    batches = std::move(kept);
    return {};
}

Status HashJoinOperator::start_build(RecordBatchRef build_batch, Side build_side,
                                     std::vector<RecordBatchRef> probe_batches) {
    // Row indices are uint32_t and kNoRow is reserved, so the build side must have fewer than
    // 0xFFFFFFFF rows.
    if (build_batch->num_rows() >= kNoRow)
        return fail(err::SqlExecution{"build side of " + std::to_string(build_batch->num_rows()) + " rows is too large",
                                      "HashJoin"});
    VYK_ASSIGN(auto build_keys, keys_of(*build_batch, build_side));
    const size_t rows = build_batch->num_rows();
    // Seed 0 here and in probe_batch, so equal widened keys hash alike on both sides.
    ArrayRef hashes = hash_arrays(build_keys, rows, 0);
    BufferRef keyed = key_validity(build_keys, rows);
    // Clears any earlier build, including its probe cursor and its queue of answers.
    build_ = {};
    build_.table.emplace(hashes->values<uint64_t>(), static_cast<uint32_t>(rows), keyed ? keyed->data() : nullptr);
    build_.build_side = build_side;
    build_.build_keys = std::move(build_keys);
    // Only a LEFT join, whose build side is the left input, needs per-row match flags.
    if (join_type_ == JoinType::Left) build_.matched_build_rows.assign(rows, 0);
    build_.build_batch = std::move(build_batch);
    build_.probe_batches = std::move(probe_batches);
    has_build_ = true;
    return {};
}

Result<std::vector<ArrayRef>> HashJoinOperator::keys_of(const RecordBatch& batch, Side side) const {
    VYK_ASSIGN(auto keys, key_columns(batch, key_positions(side)));
    const SchemaRef& other = input_schema(side == Side::Left ? Side::Right : Side::Left);
    const auto& other_positions = key_positions(side == Side::Left ? Side::Right : Side::Left);
    for (size_t k = 0; k < keys.size(); ++k) {
        size_t p = other_positions[k];
        // A paired position outside the other schema leaves the key at its own type.
        const DataType& other_type = p < other->num_fields() ? other->field(p)->type() : keys[k]->type();
        VYK_ASSIGN(DataType type, common_key_type(keys[k]->type(), other_type));
        // Left Int32 against right Int64: both sides become Int64, so their values hash and
        // compare alike.
        VYK_ASSIGN(keys[k], as_type(keys[k], type));
    }
    return keys;
}

Result<RecordBatchRef> HashJoinOperator::probe_next() {
    while (true) {
        while (!build_.probed.empty()) {
            Result<RecordBatchRef> out = std::move(build_.probed.front());
            build_.probed.pop_front();
            // An error or a batch is returned; a null answer (no row matched) is skipped.
            if (!out || *out) return out;
        }
        if (build_.probe_position == build_.probe_batches.size()) break;
        probe_window();
    }
    if (join_type_ == JoinType::Left && !build_.unmatched_handed_out) {
        // Set before returning, so the next call reaches the end instead of handing out the rows
        // again.
        build_.unmatched_handed_out = true;
        std::vector<uint32_t> unmatched;
        for (uint32_t r = 0; r < build_.matched_build_rows.size(); ++r)
            if (!build_.matched_build_rows[r]) unmatched.push_back(r);
        // A null probe batch makes output_batch fill the probe-side columns with NULLs; the rows
        // come in ascending build order.
        if (!unmatched.empty()) return output_batch(unmatched, std::vector<uint32_t>(unmatched.size(), kNoRow), nullptr);
    }
    return nullptr;
}

void HashJoinOperator::probe_window() {
    // A LEFT join's probes mark the build rows they meet, so they run one
    // at a time.
    size_t window = 1;
    auto pool = default_pool();
    if (pool && join_type_ != JoinType::Left) window = std::max<size_t>(1, (*pool)->thread_count());
    size_t first = build_.probe_position;
    // At least 1, since probe_next calls this only while batches remain.
    size_t count = std::min(window, build_.probe_batches.size() - first);
    std::vector<std::optional<Result<RecordBatchRef>>> answers(count);
    auto probe_one = [&](size_t i) {
        const RecordBatchRef& batch = build_.probe_batches[first + i];
        // An empty probe batch answers none without touching the table.
        answers[i].emplace(batch->num_rows() == 0 ? RecordBatchRef() : probe_batch(*batch));
    };
    // count > 1 only when a pool gave a window above 1.
    if (count > 1)
        (*pool)->parallel_for(count, probe_one);
    else
        probe_one(0);
    build_.probe_position += count;
    // Answers are queued in batch order whatever order the tasks finished in.
    for (auto& answer : answers) build_.probed.push_back(std::move(*answer));
}

Result<RecordBatchRef> HashJoinOperator::probe_batch(const RecordBatch& probe) {
    VYK_ASSIGN(auto probe_keys, keys_of(probe, build_.build_side == Side::Left ? Side::Right : Side::Left));
    size_t n = probe.num_rows();
    ArrayRef hash_array = hash_arrays(probe_keys, n, 0);
    const uint64_t* hashes = hash_array->values<uint64_t>();
    std::vector<uint32_t> build_rows, probe_rows;
    build_rows.reserve(n);
    probe_rows.reserve(n);
    std::vector<uint8_t> probe_matched(join_type_ == JoinType::Right ? n : 0);
    const JoinHashTable& table = *build_.table;
    BufferRef keyed = key_validity(probe_keys, n);
    // Only these probe rows are walked; the rest cannot match.
    std::vector<uint32_t> candidates = table.rows_with_candidates(hashes, uint32_t(n), keyed ? keyed->data() : nullptr);
    auto probe_all = [&](auto&& equal) {
        for (uint32_t j : candidates) {
            table.for_each_candidate(hashes[j], [&](uint32_t b) {
                // Equal hashes alone are not enough: a collision is dropped here.
                if (!equal(b, j)) return;
                build_rows.push_back(b);
                probe_rows.push_back(j);
                // LEFT probes write the shared build flags, which is why probe_window runs them
                // one at a time.
                if (join_type_ == JoinType::Left) build_.matched_build_rows[b] = 1;
                if (join_type_ == JoinType::Right) probe_matched[j] = 1;
            });
        }
    };
    const auto& build_keys = build_.build_keys;
    // No key with a NULL reaches the comparison: the table holds no such
    // build row and offers no such probe row.
    if (build_keys.size() == 1 && build_keys[0]->type_id() == TypeId::Int64) {
        // Both sides were widened to one type, so the probe key is Int64 here too.
        const int64_t* bk = build_keys[0]->values<int64_t>();
        const int64_t* pk = probe_keys[0]->values<int64_t>();
        probe_all([bk, pk](uint32_t b, uint32_t j) { return bk[b] == pk[j]; });
    } else {
        VYK_ASSIGN(KeyEquality keys, KeyEquality::make(build_keys, probe_keys, KeyEquality::Nulls::NeverEqual));
        probe_all([&keys](uint32_t b, uint32_t j) { return keys.equal(b, j); });
    }
    if (join_type_ == JoinType::Right) {
        // Unmatched probe rows follow all matches, in ascending order, with no build row.
        for (uint32_t j = 0; j < n; ++j) {
            if (probe_matched[j]) continue;
            build_rows.push_back(kNoRow);
            probe_rows.push_back(j);
        }
    }
    // A probe batch with no output row answers none, which probe_next skips.
    if (build_rows.empty()) return nullptr;
    return output_batch(build_rows, probe_rows, &probe);
}

Result<RecordBatchRef> HashJoinOperator::output_batch(const std::vector<uint32_t>& build_rows,
                                                      const std::vector<uint32_t>& probe_rows,
                                                      const RecordBatch* probe) const {
    size_t left_fields = left_->schema()->num_fields();
    std::vector<ArrayRef> columns;
    // Left comes first whichever side is built, so output columns are always left then right.
    for (Side side : {Side::Left, Side::Right}) {
        bool is_build = side == build_.build_side;
        // `probe` is null only for the last batch of a LEFT join, whose probe side is then all
        // NULL.
        const RecordBatch* source = is_build ? build_.build_batch.get() : probe;
        const std::vector<uint32_t>& rows = is_build ? build_rows : probe_rows;
        if (!source) {
            // A side with no batch at all is NULL in every row.
            VYK_TRY(append_null_columns(side == Side::Left ? 0 : left_fields,
                                        side == Side::Left ? left_fields : schema_->num_fields(), rows.size(), columns));
            continue;
        }
        VYK_ASSIGN(auto gathered, gather_columns(source->columns(), rows));
        for (auto& column : gathered) columns.push_back(std::move(column));
    }
    return RecordBatch::make(schema_, std::move(columns), build_rows.size());
}

Status HashJoinOperator::append_null_columns(size_t first, size_t end, size_t rows, std::vector<ArrayRef>& columns) const {
    // An `end` past the schema is clipped to its field count.
    for (size_t f = first; f < end && f < schema_->num_fields(); ++f) {
        VYK_TRY(check_nullable_output(schema_->field(f)->type()));
        columns.push_back(make_null_array(schema_->field(f)->type(), rows));
    }
    return {};
}

Result<RecordBatchRef> HashJoinOperator::unmatched_rows(const RecordBatch& rows, Side side) const {
    const size_t left_fields = left_->schema()->num_fields();
    std::vector<ArrayRef> columns;
    // Right rows get NULL left columns before their own; left rows get NULL right columns after
    // theirs.
    if (side == Side::Right) VYK_TRY(append_null_columns(0, left_fields, rows.num_rows(), columns));
    for (const ArrayRef& column : rows.columns()) columns.push_back(column);
    if (side == Side::Left) VYK_TRY(append_null_columns(left_fields, schema_->num_fields(), rows.num_rows(), columns));
    return RecordBatch::make(schema_, std::move(columns), rows.num_rows());
}

}  // namespace vyk::sql
