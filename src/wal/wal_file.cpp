#include "wal/wal_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "util/little_endian.hpp"
#include "util/tail_cut.hpp"
#include "wal/wal_codec.hpp"
#include "wal/wal_reader.hpp"

namespace vyk {

namespace {

constexpr std::string_view kOpenElsewhere = " is locked: the database is open elsewhere";

// The lock of the directory holding the log.
Result<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& log_path) {
    const std::string directory = parent_directory(log_path);
    VYK_ASSIGN(std::unique_ptr<DirectoryLock> lock, DirectoryLock::take(directory));
    if (lock == nullptr) return fail(err::Wal{"database directory " + directory + std::string(kOpenElsewhere)});
    return lock;
}

// The payload length of `record`'s frame with `notes_size` bytes of notes.
// `Wal` when it is 2^32 bytes or more, which a frame's length cannot say.
Result<uint32_t> frame_payload_size(const WalRecord& record, size_t notes_size) {
    const size_t payload = wal_frame_payload_size(record, notes_size);
    if (payload > std::numeric_limits<uint32_t>::max())
        return fail(err::Wal{"record of " + std::to_string(payload) + " bytes is too large for a log frame"});
    return static_cast<uint32_t>(payload);
}

}  // namespace

bool is_open_elsewhere(const EngineError& error) {
    const auto* wal = error.as<err::Wal>();
    return wal != nullptr && wal->text.ends_with(kOpenElsewhere);
}

Result<std::shared_ptr<WalFile>> open_wal(std::string path) {
    // Taken before anything is read or cut.
    VYK_ASSIGN(std::unique_ptr<DirectoryLock> directory_lock, lock_directory(path));
    // Partial copies hold bytes still in the log: litter at worst.
    (void)remove_partial_cut_copies(parent_directory(path));
    VYK_ASSIGN(LogFile::Opened opened, LogFile::open_file(path));
    // What this open reads must last before anything is built on it: the
    // name of a log it created, or a checkpoint's rename that a session
    // killed before its directory sync left in the page cache only.
    VYK_TRY(sync_directory(parent_directory(path)));
    uint64_t highest_checkpoint = 0;
    std::string notes;
    {
        VYK_ASSIGN(const File reader, File::open(path, O_RDONLY));
        VYK_ASSIGN(const uint64_t sound_end,
                   read_wal_frames(reader, path, [&](WalRecord& record, std::string_view frame_notes) -> Status {
                       if (const auto* checkpoint = std::get_if<wal_record::Checkpoint>(&record)) {
                           highest_checkpoint = std::max(highest_checkpoint, checkpoint->sequence);
                           notes = frame_notes;
                       }
                       return {};
                   }));
        if (sound_end < opened.size) {
            VYK_TRY(cut_log_keeping_tail(opened.file, path, sound_end, opened.size));
            opened.size = sound_end;
        }
    }
    return std::make_shared<WalFile>(std::move(path), std::move(directory_lock), std::move(opened),
                                     highest_checkpoint, std::move(notes));
}

Result<std::string> wal_frames(std::span<const WalRecord> records) {
    std::vector<uint32_t> payloads;
    payloads.reserve(records.size());
    size_t total = 0;
    for (const WalRecord& record : records) {
        VYK_ASSIGN(const uint32_t payload, frame_payload_size(record, 0));
        payloads.push_back(payload);
        total += kWalFrameHeader + payload;
    }
    std::string frames(total, '\0');
    char* at = frames.data();
    for (size_t i = 0; i < records.size(); ++i) {
        store_le(at, payloads[i]);
        write_wal_frame_payload(records[i], {}, at + kWalFrameHeader);
        at += kWalFrameHeader + payloads[i];
    }
    return frames;
}

Status wal_append_records(WalFile& log, std::span<const WalRecord> records) {
    log.log_sequence.fetch_add(records.size(), std::memory_order_relaxed);
    VYK_ASSIGN(const std::string frames, wal_frames(records));
    return log.file.append(frames);
}

Status wal_sync(WalFile& log) { return log.file.sync(); }

Status wal_checkpoint(WalFile& log, uint64_t sequence, std::string_view notes) {
    if (log.file.size() == log.checkpointed_size.load() && notes == log.checkpointed_notes) return {};
    const WalRecord checkpoint = wal_record::Checkpoint{sequence};
    VYK_ASSIGN(const uint32_t payload, frame_payload_size(checkpoint, notes.size()));
    log.log_sequence.fetch_add(1, std::memory_order_relaxed);
    std::string frame(kWalFrameHeader + payload, '\0');
    store_le(frame.data(), payload);
    write_wal_frame_payload(checkpoint, notes, frame.data() + kWalFrameHeader);
    VYK_TRY(log.file.replace(log.path, frame));
    log.checkpointed_size.store(frame.size());
    log.checkpointed_notes = notes;
    return {};
}

}  // namespace vyk
