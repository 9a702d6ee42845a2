// The power losses that power_loss_check draws (util/power_loss.hpp), and
// the records of the logs that they aim at, read by the logs' formats
// alone.
//
// A drawn loss is one of: every file and directory losing at random (each
// file keeping, dropping, or keeping its size and zeroing pages or its
// tail of what it received since its last sync; each directory keeping,
// dropping, or keeping some of its entry changes since its last sync); one
// file alone losing so; or everything not synced lost.
//
// Uniform draws seldom land on the narrow shapes that a log's reader must
// tell apart, so part of the draws for wal.log and the table logs aim at a
// record holding unsynced bytes: zeros from a few bytes around its start or
// one of its length fields to the end of the file; the page whose start
// lies within a few bytes of such a place zeroed or dropped, the pages
// around it kept; the record's first page lost, the next kept; the size
// cut at or just past such a place.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/power_loss.hpp"

namespace crash {

// A record of a log: where it starts and ends, and where its u32 length
// fields are (the first at its start).
struct LogRecordSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    std::vector<uint64_t> length_fields;
};

// The records of the file at `path` (relative to the database directory)
// whose bytes are `bytes`, front to back until one does not fit: wal.log's
// frames (u32 payload length L, then L bytes), a table log's records
// ("<stem>.wal": u32 key length k, k bytes, u32 value length v, v bytes,
// u8 deleted, u32 CRC-32); none for another file.
std::vector<LogRecordSpan> log_records(const std::string& path, std::string_view bytes);

// A seeded draw of what a power loss keeps; lists its choices.
class RandomLoss final : public vyk::LossPlan {
public:
    // `focus`: the name of a file whose sync the loss comes just before,
    // which a loss of one file takes most often.
    RandomLoss(uint64_t seed, const vyk::FileJournalReplay& replay, const std::string& focus);

    const std::vector<std::string>& choices() const { return choices_; }

    std::vector<bool> entry_changes(const std::string& path, std::span<const vyk::EntryChange> changes) override;
    vyk::FileLoss file(const vyk::UnsyncedFile& file) override;

private:
    enum class Style { Mixed, OneFile, SyncedOnly };

    uint64_t pick(uint64_t n) { return random_() % n; }
    std::vector<bool> drawn_changes(size_t count);
    vyk::FileLoss zeroed_tail(const vyk::UnsyncedFile& file);
    vyk::FileLoss mixed_pages(const vyk::UnsyncedFile& file);
    // A loss aimed at a record of a log (see the file comment); false when
    // the file holds no record with unsynced bytes.
    bool aimed(const vyk::UnsyncedFile& file, vyk::FileLoss& loss, std::string& how);
    vyk::FileLoss noted(const vyk::UnsyncedFile& file, vyk::FileLoss loss, const std::string& how);

    std::mt19937_64 random_;
    Style style_ = Style::Mixed;
    std::string one_file_;
    std::vector<std::string> choices_;
};

}  // namespace crash
