// HashJoinOperator: equality joins of a left and a right input, INNER, LEFT
// and RIGHT (CROSS runs as INNER with the left input as build side).
//
// The first `next` pulls both inputs whole. The build side (LEFT and RIGHT:
// the left input; INNER: the input with fewer rows, the left one on a tie)
// is concatenated into one batch and indexed by key hash in a flat bucket
// table; then each `next` hands out the rows that one batch of the other
// side produced (batches are probed several at a time on the default pool,
// a LEFT join's one at a time, and handed out in order): for each probe row
// in ascending order, one row per matching build row, build rows
// ascending; for RIGHT, the probe rows without a match follow with NULL
// left columns. A LEFT join hands out its unmatched build rows, NULL on the
// right, in one last batch. Output columns are always the left input's,
// then the right input's. Key values match as KeyEquality says for a join
// (NaN meets NaN; 0.0 and -0.0 differ); key columns of different numeric
// types are widened to a common type first. A key with a NULL in any column
// matches nothing, so its row neither enters the hash table nor looks it up;
// an outer join hands it out unmatched like any other.
//
// Input filters (the tree builder's: the conjuncts of a WHERE above an
// INNER join that read one input only) drop an input's rows before they are
// indexed or probed. They apply once the build side is chosen and the
// memory checked by the unfiltered inputs, so the join hands out the rows,
// in the order, that it would hand out unfiltered less those the filters
// drop.
//
// Memory: when both inputs hold more than `memory_limit` bytes of buffers,
// the join fails with an OOM error. With a spill state (`set_spill`, which
// no plan gives) a left input past the limit switches to the partitioned
// mode instead (join_partitioned.cpp): both inputs are spread over hash
// partitions, most of them in spill files, and joined partition by
// partition, a partition still too large being split again, three times at
// most. Rows whose key holds a NULL join no partition: they match nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/join_hash_table.hpp"
#include "query/executor/operator.hpp"
#include "query/executor/spill.hpp"
#include "query/planner/physical_plan.hpp"

namespace vyk::sql {

class HashJoinOperator final : public Operator {
public:
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{256} << 20;
    static constexpr uint64_t kPartitionFanOut = 32;
    static constexpr uint64_t kMaxSplitDepth = 3;

    HashJoinOperator(OperatorPtr left, OperatorPtr right, columnar::SchemaRef schema, std::vector<JoinKey> keys,
                     JoinType join_type, uint64_t memory_limit = kDefaultMemoryLimit);

    const columnar::SchemaRef& schema() const override { return schema_; }
    Result<columnar::RecordBatchRef> next() override;
    // Clears the build state and the partition state, then resets the left
    // input and, when that succeeds, the right one. The spill state stays.
    Status reset() override;

    void set_spill(AggregateSpillState spill) { spill_ = std::move(spill); }
    // Each over its input's columns; nullopt keeps every row.
    void set_input_filters(std::optional<PhysicalExpr> left, std::optional<PhysicalExpr> right) {
        left_filter_ = std::move(left);
        right_filter_ = std::move(right);
    }

private:
    enum class Phase : uint8_t { Direct, Partitioning, Partitioned };
    enum class Side : uint8_t { Left, Right };

    // One join of a build batch with its probe batches.
    struct BuildState {
        columnar::RecordBatchRef build_batch;
        Side build_side = Side::Left;
        std::vector<columnar::ArrayRef> build_keys;  // widened where needed
        std::optional<JoinHashTable> table;
        std::vector<columnar::RecordBatchRef> probe_batches;
        size_t probe_position = 0;
        // Answers of joined probe batches not yet handed out, in order:
        // an output batch, none (no row matched) or an error.
        std::deque<Result<columnar::RecordBatchRef>> probed;
        std::vector<uint8_t> matched_build_rows;  // LEFT joins
        bool unmatched_handed_out = false;
    };

    Result<columnar::RecordBatchRef> build_step();
    // The rows of `batch` that the side's input filter keeps.
    Result<columnar::RecordBatchRef> filter_input(const columnar::RecordBatchRef& batch, Side side) const;
    Status filter_inputs(std::vector<columnar::RecordBatchRef>& batches, Side side) const;
    Status start_build(columnar::RecordBatchRef build_batch, Side build_side,
                       std::vector<columnar::RecordBatchRef> probe_batches);
    // The key columns of a batch of one side, each widened to the type it
    // shares with the other side's key column.
    Result<std::vector<columnar::ArrayRef>> keys_of(const columnar::RecordBatch& batch, Side side) const;
    Result<columnar::RecordBatchRef> probe_next();
    // Joins the next probe batches, as many at once as the default pool has
    // workers, and queues their answers.
    void probe_window();
    Result<columnar::RecordBatchRef> probe_batch(const columnar::RecordBatch& probe);
    Result<columnar::RecordBatchRef> output_batch(const std::vector<uint32_t>& build_rows,
                                                  const std::vector<uint32_t>& probe_rows,
                                                  const columnar::RecordBatch* probe) const;
    // Appends to `columns` the output fields [first, end) as NULL columns
    // of `rows` rows.
    Status append_null_columns(size_t first, size_t end, size_t rows, std::vector<columnar::ArrayRef>& columns) const;
    // `rows` of one side's input, NULL in every column of the other side.
    Result<columnar::RecordBatchRef> unmatched_rows(const columnar::RecordBatch& rows, Side side) const;
    // Whether the join hands out the side's rows that match nothing.
    bool emits_unmatched(Side side) const {
        return join_type_ == (side == Side::Left ? JoinType::Left : JoinType::Right);
    }
    static const char* side_name(Side side) { return side == Side::Left ? "left" : "right"; }
    const std::vector<size_t>& key_positions(Side side) const { return side == Side::Left ? left_keys_ : right_keys_; }
    const columnar::SchemaRef& input_schema(Side side) const {
        return side == Side::Left ? left_->schema() : right_->schema();
    }
    void clear_build() { build_ = {}; has_build_ = false; }
    void clear_partitions();

    // Partitioned mode (join_partitioned.cpp).
    Result<columnar::RecordBatchRef> enter_partitioned(std::vector<columnar::RecordBatchRef> held_left);
    Status spread_inputs(std::vector<columnar::RecordBatchRef> held_left);
    Status partition_batch(const columnar::RecordBatch& batch, Side side, uint64_t depth, uint64_t base);
    Status write_to_partition(const columnar::RecordBatchRef& batch, Side side, uint64_t partition);
    Result<columnar::RecordBatchRef> partition_loop();
    Status split_partition(uint64_t partition, uint64_t depth);
    Result<std::vector<columnar::RecordBatchRef>> reload_all(const std::vector<std::string>& files) const;

    OperatorPtr left_;
    OperatorPtr right_;
    std::vector<size_t> left_keys_;
    std::vector<size_t> right_keys_;
    JoinType join_type_;
    std::optional<PhysicalExpr> left_filter_;
    std::optional<PhysicalExpr> right_filter_;
    columnar::SchemaRef schema_;
    uint64_t memory_limit_;
    Phase phase_ = Phase::Direct;
    bool done_ = false;
    bool has_build_ = false;
    BuildState build_;

    // Partition state, used only in the partitioned mode.
    uint64_t partition_count_ = kPartitionFanOut;
    uint64_t next_partition_ = 0;
    std::vector<std::vector<std::string>> left_spill_files_;
    std::vector<std::vector<std::string>> right_spill_files_;
    std::vector<columnar::RecordBatchRef> left_held_;
    std::vector<columnar::RecordBatchRef> right_held_;
    uint64_t held_bytes_ = 0;
    std::vector<uint64_t> partition_depths_;
    // Files of the rows with a NULL key that the join hands out unmatched,
    // and the next of them to hand out.
    std::vector<std::string> null_key_files_;
    size_t next_null_key_file_ = 0;
    std::optional<AggregateSpillState> spill_;
};

}  // namespace vyk::sql
