// The read-optimized store (ROS): Parquet files of the batch variant of the
// write tier, one per table and flush.
//
// Location: "data/ros/{table}/{nanoseconds}.parquet" relative to the
// process's working directory (not the database directory), the name being
// the wall-clock flush time in nanoseconds since the Unix epoch, in plain
// decimal. Databases of one process that flush the same table name share
// the directory. The table name must be one path component: empty, ".",
// "..", and names holding '/' or NUL are refused.
//
// Content: the table's pending batches merged into one, in append order
// (deletion markers included as rows), Snappy-compressed; the key-value
// metadata "ARROW:schema" carries the batch schema (see parquet/writer.hpp).
// Files are created exclusively (a name already taken moves on to the next
// nanosecond, so no flush overwrites another's file) and synced with their
// directory. Nothing deletes, lists or rewrites them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "storage/version_store.hpp"

namespace vyk {

// Takes every pending batch of `table` out of the batch tier and writes them
// as one new file. Does nothing for the skip-list tier or a table with no
// batches. When the file cannot be written the batches go back to the head
// of the table's list (and into the pending count), so nothing is lost.
// Errors: `Storage` for a refused table name or a directory that cannot be
// made, `Io` for a file that cannot be created or synced, `Parquet` when
// the encoding fails, and the error of merging batches of different schemas.
Status write_ros_file(VersionStore& tier, std::string_view table);

// The record batches of one file, in order, each of at most 1024 rows; none
// for a file without rows. Errors: `Io` when the path cannot be opened for
// reading; `Parquet` for contents that are not a valid Parquet file of a
// kind we read; `Arrow` for values that the column's Arrow type cannot hold.
// Holds no shared state: any thread may call it at any time.
Result<std::vector<columnar::RecordBatchRef>> read_ros_file(const std::string& path);

}  // namespace vyk
