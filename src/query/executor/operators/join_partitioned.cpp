// The partitioned mode of HashJoinOperator (see join.hpp).
//
// Rows go to sub-partition (key hash % 32) of their batch, the key hash
// seeded with the split depth, so a split spreads a partition's rows by a
// hash unrelated to the one that gathered them. The first 32 partitions
// have depth 0; splitting partition i of depth d adds 32 partitions of depth
// d + 1 after all existing ones. Partition 0 stays in memory while the
// batches held for it stay below 70 % of the memory limit; past that mark
// its held batches of the side at hand, and every later batch of it of
// either side, go to spill files, as every other partition's do. Each
// partition is then joined in memory with its left side as build side.
//
// A row whose key holds a NULL matches nothing, so it joins no partition:
// it is dropped, or, on the side whose unmatched rows an outer join hands
// out, written to a file of such rows, handed out after the last partition
// with NULL in every column of the other side.
#include <utility>
#include <filesystem>

#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "query/executor/hash_utils.hpp"
#include "query/executor/operators/join.hpp"

namespace vyk::sql {

using namespace columnar;

Result<RecordBatchRef> HashJoinOperator::enter_partitioned(std::vector<RecordBatchRef> held_left) {
    phase_ = Phase::Partitioning;
    VYK_TRY(spread_inputs(std::move(held_left)));
    phase_ = Phase::Partitioned;
    next_partition_ = 0;
    return partition_loop();
}

Status HashJoinOperator::spread_inputs(std::vector<RecordBatchRef> held_left) {
    auto spread = [&](const RecordBatchRef& batch, Side side) -> Status {
        VYK_ASSIGN(auto rows, filter_input(batch, side));
        if (rows->num_rows() == 0) return {};
        return partition_batch(*rows, side, 0, 0);
    };
    for (const auto& batch : held_left) VYK_TRY(spread(batch, Side::Left));
    held_left.clear();
    for (Side side : {Side::Left, Side::Right}) {
        Operator& input = side == Side::Left ? *left_ : *right_;
        while (true) {
            VYK_ASSIGN(auto batch, input.next());
            if (!batch) break;
            if (batch->num_rows() > 0) VYK_TRY(spread(batch, side));
        }
    }
    return {};
}

Status HashJoinOperator::partition_batch(const RecordBatch& batch, Side side, uint64_t depth, uint64_t base) {
    VYK_ASSIGN(auto keys, keys_of(batch, side));
    ArrayRef hash_array = hash_arrays(keys, batch.num_rows(), depth);
    const uint64_t* hashes = hash_array->values<uint64_t>();
    BufferRef keyed = key_validity(keys, batch.num_rows());
    std::vector<std::vector<uint32_t>> rows(kPartitionFanOut);
    std::vector<uint32_t> null_keyed;
    for (uint32_t r = 0; r < batch.num_rows(); ++r) {
        if (keyed && !get_bit(keyed->data(), r)) {
            null_keyed.push_back(r);
        } else {
            rows[hashes[r] % kPartitionFanOut].push_back(r);
        }
    }
    if (!null_keyed.empty() && emits_unmatched(side)) {
        VYK_ASSIGN(auto part, gather_batch(batch, null_keyed));
        VYK_ASSIGN(std::string path, write_null_key_file(*spill_, side_name(side), *part));
        null_key_files_.push_back(std::move(path));
    }
    for (uint64_t p = 0; p < kPartitionFanOut; ++p) {
        if (rows[p].empty()) continue;
        VYK_ASSIGN(auto part, gather_batch(batch, rows[p]));
        VYK_TRY(write_to_partition(part, side, base + p));
    }
    return {};
}

Status HashJoinOperator::write_to_partition(const RecordBatchRef& batch, Side side, uint64_t partition) {
    auto& held = side == Side::Left ? left_held_ : right_held_;
    auto& files = side == Side::Left ? left_spill_files_ : right_spill_files_;
    auto write = [&](const RecordBatch& b) -> Status {
        VYK_ASSIGN(std::string path, write_partition_file(*spill_, side_name(side), partition, b));
        files[partition].push_back(std::move(path));
        return {};
    };
    if (partition == 0) {
        uint64_t size = batch->memory_size();
        if (held_bytes_ + size < memory_limit_ * 7 / 10) {
            held.push_back(batch);
            held_bytes_ += size;
            return {};
        }
        // The mark stays passed: `held_bytes_` is not lowered.
        for (const auto& earlier : std::exchange(held, {})) VYK_TRY(write(*earlier));
    }
    return write(*batch);
}

Result<std::vector<RecordBatchRef>> HashJoinOperator::reload_all(const std::vector<std::string>& files) const {
    std::vector<RecordBatchRef> batches;
    for (const auto& path : files) {
        VYK_ASSIGN(auto part, spill_reload(path));
        batches.insert(batches.end(), part.begin(), part.end());
    }
    return batches;
}

Status HashJoinOperator::split_partition(uint64_t partition, uint64_t depth) {
    uint64_t base = partition_count_;
    partition_count_ += kPartitionFanOut;
    left_spill_files_.resize(partition_count_);
    right_spill_files_.resize(partition_count_);
    partition_depths_.resize(partition_count_, depth + 1);
    auto left_files = std::exchange(left_spill_files_[partition], {});
    auto right_files = std::exchange(right_spill_files_[partition], {});
    for (Side side : {Side::Left, Side::Right}) {
        for (const auto& path : side == Side::Left ? left_files : right_files) {
            VYK_ASSIGN(auto batches, spill_reload(path));
            for (const auto& batch : batches) VYK_TRY(partition_batch(*batch, side, depth + 1, base));
        }
    }
    return {};
}

Result<RecordBatchRef> HashJoinOperator::partition_loop() {
    while (true) {
        if (has_build_) {
            VYK_ASSIGN(auto out, probe_next());
            if (out) return out;
            clear_build();
        }
        if (next_partition_ >= partition_count_) {
            if (next_null_key_file_ < null_key_files_.size()) {
                VYK_ASSIGN(auto batches, spill_reload(null_key_files_[next_null_key_file_++]));
                const Side side = join_type_ == JoinType::Left ? Side::Left : Side::Right;
                VYK_ASSIGN(auto rows, concat_batches(input_schema(side), batches));
                return unmatched_rows(*rows, side);
            }
            done_ = true;
            return nullptr;
        }
        uint64_t i = next_partition_++;
        uint64_t depth = partition_depths_[i];
        std::vector<RecordBatchRef> build_batches, probe_batches;
        if (i == 0 && !left_held_.empty()) {
            build_batches = std::exchange(left_held_, {});
        } else {
            uint64_t left_size = 0;
            for (const auto& path : left_spill_files_[i]) {
                std::error_code ec;
                uint64_t size = std::filesystem::file_size(path, ec);
                if (ec) return fail(err::Storage{ec.message()});
                left_size += size;
            }
            if (left_size > memory_limit_) {
                if (depth >= kMaxSplitDepth)
                    return fail(err::Storage{"OOM: 최대 재귀 깊이(3)에 도달했습니다. 데이터 스큐가 너무 심해 파티셔닝이 "
                                             "불가합니다. (Part: " + std::to_string(i) + ")"});
                VYK_TRY(split_partition(i, depth));
                continue;
            }
            VYK_ASSIGN(build_batches, reload_all(left_spill_files_[i]));
        }
        if (i == 0) {
            probe_batches = std::exchange(right_held_, {});
            held_bytes_ = 0;
        }
        VYK_ASSIGN(auto right_batches, reload_all(right_spill_files_[i]));
        probe_batches.insert(probe_batches.end(), right_batches.begin(), right_batches.end());
        RecordBatchRef build_batch;
        if (build_batches.empty()) {
            build_batch = RecordBatch::empty(left_->schema());
        } else {
            VYK_ASSIGN(build_batch, concat_batches(left_->schema(), build_batches));
        }
        VYK_TRY(start_build(std::move(build_batch), Side::Left, std::move(probe_batches)));
    }
}

}  // namespace vyk::sql
