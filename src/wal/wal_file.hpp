// WalFile: the engine's write-ahead log "wal.log", one per file-based
// database, and its open, append, sync and checkpoint.
//
// Format: frames from offset 0, each a u32 little-endian payload length L
// followed by the L payload bytes; no file header and no padding. A frame's
// payload is a WalRecord's payload, then, in a Checkpoint alone, its notes,
// then a u32 CRC-32 of every payload byte before it (wal_codec.hpp). Frames
// written by earlier builds carry no checksum: their payload ends with the
// record's last field, where a Checkpoint may have notes, which then end
// with a CRC-32 of their own bytes. That is how a reader tells the two
// apart; see wal_codec.hpp for the exact rule. A payload of 2^32 bytes or
// more cannot be framed and its append is refused.
//
// A damaged frame is one not whole and sound: a partial length, a length
// running past the end of the file, or a payload that does not decode,
// fails its checksum, or that no write could have made. Only the
// Checkpoint, the log's first frame, is synced; every frame after it is an
// unsynced append, which a crash or a power loss may have torn, and the
// first damaged one ends the log there (wal_reader.hpp), the open cutting
// it off once with what follows, keeping the bytes beside the log
// (util/tail_cut.hpp). A damaged Checkpoint fails the open.
//
// Invariants:
//   - the file ends with a sound frame: damage found at open is cut off
//     before anything is appended, and an append that fails is cut back
//     (log_file.hpp);
//   - every record before the last Checkpoint is durable in the table stores;
//     a checkpoint therefore replaces the log by a file holding the
//     Checkpoint alone (written aside and renamed over "wal.log", so a crash
//     leaves the old log or the new one, never an empty one), and the log
//     holds no more than the writes since the last flush;
//   - a Checkpoint's `sequence` is how far the database's commit-timestamp
//     counter had handed out timestamps when it was written, so that a
//     reopen which skips the records it replaced still never reuses one;
//   - the Checkpoint that replaces the log may carry notes between its
//     fields and its checksum, bytes its writer keeps there for the next
//     open (the engine records how far the table logs were synced:
//     native_wos/synced_logs.hpp), which cost no sync of their own. The
//     record decoder ignores bytes after a record's fields (wal_codec.hpp);
//   - while the WalFile is open it holds an exclusive advisory lock (flock)
//     on the directory that holds the log (the log itself is replaced at
//     checkpoints), so a second open of the same database, in this process
//     or another, fails instead of interleaving its writes; a forked child
//     does not keep it (util/directory_lock.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/directory_lock.hpp"
#include "wal/log_file.hpp"
#include "wal/wal_record.hpp"
#include "wal/write_order.hpp"

namespace vyk {

class WalFile {
public:
    WalFile(std::string path, std::unique_ptr<DirectoryLock> directory_lock, LogFile::Opened file,
            uint64_t highest_checkpoint, std::string checkpoint_notes = {})
        : path(std::move(path)),
          checkpoint_notes(std::move(checkpoint_notes)),
          log_sequence(highest_checkpoint),
          file(std::move(file)),
          directory_lock_(std::move(directory_lock)) {}

    const std::string path;
    // The notes of the log's last Checkpoint as the log was opened (empty
    // without one).
    const std::string checkpoint_notes;
    // Set at open to the highest Checkpoint sequence in the log, then
    // incremented at the start of every append.
    std::atomic<uint64_t> log_sequence;
    // The size of the log right after its last checkpoint, if one was
    // written since the open, and that checkpoint's notes (written only by
    // wal_checkpoint, whose callers hold every stripe of `order`).
    std::atomic<uint64_t> checkpointed_size{UINT64_MAX};
    std::string checkpointed_notes;
    LogFile file;
    // Held by the logged writes of the engine (write_order.hpp).
    WriteOrder order;

private:
    std::unique_ptr<DirectoryLock> directory_lock_;
};

// Opens "wal.log" at `path`, creating it when absent (mode 0666 before the
// umask), takes its lock, removes the partial copies that a cut killed
// before it finished left beside it, and reads every sound frame once: the
// highest Checkpoint sequence becomes `log_sequence` and the last
// Checkpoint's notes `checkpoint_notes`. The first damaged frame and all
// after it are cut off, their bytes kept beside the log
// (util/tail_cut.hpp). `Io` when the file cannot be opened, read or cut;
// `Wal` when another open holds the lock or the Checkpoint is damaged
// (naming the file and the byte; nothing is cut).
Result<std::shared_ptr<WalFile>> open_wal(std::string path);

// Whether `error` is open_wal's refusal of a directory whose lock another
// open holds.
bool is_open_elsewhere(const EngineError& error);

// The frames of `records` in one buffer, each its length and payload. `Wal`
// when a payload is 2^32 bytes or more.
Result<std::string> wal_frames(std::span<const WalRecord> records);
inline Result<std::string> wal_frame(const WalRecord& record) { return wal_frames({&record, 1}); }

// Appends the frames of `records`, in order, with one write: on failure none
// of them stays in the log (log_file.hpp). Never syncs.
Status wal_append_records(WalFile& log, std::span<const WalRecord> records);
inline Status wal_append_record(WalFile& log, const WalRecord& record) { return wal_append_records(log, {&record, 1}); }

// fsync of the log; `Io` on failure.
Status wal_sync(WalFile& log);

// Replaces the log's content by one Checkpoint carrying `sequence`, and
// `notes` after its fields; a log that holds nothing after its last
// checkpoint, which carries these notes, is left as it is. Only for a
// caller that holds every stripe of `log.order` and has made every logged
// write durable in the table stores. `Wal` when the payload would take
// 2^32 bytes or more.
Status wal_checkpoint(WalFile& log, uint64_t sequence, std::string_view notes = {});

}  // namespace vyk
