// Spill files: record batches that an operator moves out of memory.
//
// Each file holds exactly one record batch in the Arrow IPC file format
// (metadata V5, 64-byte alignment, no compression): "ARROW1" padded to 64
// bytes, the schema message, the batch message, the footer, its length as
// a 32-bit little-endian number and "ARROW1". Files are written through an
// 8 KiB buffer and never synced; they live in the spill directory of a
// spill state and disappear with it. Reading a file back leaves it in place.
//
// File names: "spill_{n}.ipc" for the hash aggregate, "{side}_{p}_{n}.ipc"
// for the partitions of the hash join and "{side}_nulls_{n}.ipc" for its
// rows whose key holds a NULL, n the state's running file number, taken
// before the write so that a failed write still uses it up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "util/temp_dir.hpp"

namespace vyk::sql {

// The spill state of a hash aggregate or hash join: its own directory and
// file counter (the join uses only those two).
struct AggregateSpillState {
    static Result<AggregateSpillState> create(uint64_t memory_limit);

    TempDir spill_dir;
    uint64_t memory_limit = 0;
    uint64_t buffered_bytes = 0;
    uint64_t next_file_number = 0;
};

// Writes the batch as a new spill file (created or truncated, mode 0666
// before the umask).
Status spill_write(const std::string& path, const columnar::RecordBatch& batch);
// Every batch of the file, in file order.
Result<std::vector<columnar::RecordBatchRef>> spill_reload(const std::string& path);

// Names, numbers and writes one partition file of the hash join; answers
// its path.
Result<std::string> write_partition_file(AggregateSpillState& spill, std::string_view side, uint64_t partition,
                                         const columnar::RecordBatch& batch);
// Names, numbers and writes one file of the hash join's rows whose key
// holds a NULL; answers its path.
Result<std::string> write_null_key_file(AggregateSpillState& spill, std::string_view side,
                                        const columnar::RecordBatch& batch);
// Names, numbers and writes one partial-aggregate file; answers its path.
Result<std::string> spill_partial_batch(AggregateSpillState& spill, const columnar::RecordBatch& batch);

}  // namespace vyk::sql
