/*
 * Reads the records of wal.log and the table logs by their length fields, and draws from one seed
 * what a power loss keeps of each unsynced file and directory. The constructor fixes a style once,
 * from the replay's unsynced files and the focus. entry_changes then answers per directory and
 * file per file, each drawing from the same engine, so the order in which they are asked is part
 * of what the seed decides. Every choice that loses something is kept as a line of text in
 * choices_.
 */
#include "loss_draw.hpp"

#include <algorithm>

namespace crash {

namespace {

using vyk::kPowerLossPage;

// How near a page boundary a record's start or length field lies for a
// loss of that page to aim at it, and how far from such a place an aimed
// tail of zeros or cut begins.
constexpr uint64_t kNear = 16;

// Little-endian: bytes 05 00 00 00 read as 5. The caller must first check that four bytes remain.
uint64_t u32_at(std::string_view bytes, uint64_t at) {
    uint64_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<uint64_t>(i)]);
    return value;
}

// One record of the file's format at `at`, when it fits in `bytes`.
bool next_record(bool wal_frames, std::string_view bytes, uint64_t at, LogRecordSpan& record) {
    if (at + 4 > bytes.size()) return false;
    record = {.start = at, .length_fields = {at}};
    if (wal_frames) {
        record.end = at + 4 + u32_at(bytes, at);
        return record.end <= bytes.size();
    }
    // A wal.log frame ends at at + 4 + L. A table log record holds the key length k at `at`, then
    // the value length, then v bytes, a deleted byte and a four-byte CRC: with k = 2 and v = 3 at
    // 0, the value length lies at 6 and the record ends at 6 + 4 + 3 + 5 = 18.
    const uint64_t value_length_at = at + 4 + u32_at(bytes, at);
    if (value_length_at + 4 > bytes.size()) return false;
    record.length_fields.push_back(value_length_at);
    record.end = value_length_at + 4 + u32_at(bytes, value_length_at) + 5;
    return record.end <= bytes.size();
}

std::string at_byte(uint64_t at) { return "byte " + std::to_string(at); }

}  // namespace

std::vector<LogRecordSpan> log_records(const std::string& path, std::string_view bytes) {
    const bool wal_frames = path == "wal.log";
    std::vector<LogRecordSpan> records;
    if (!wal_frames && !path.ends_with(".wal")) return records;
    LogRecordSpan record;
    // Each record starts where the last ended, and the walk stops at the first one that runs past
    // the bytes.
    for (uint64_t at = 0; next_record(wal_frames, bytes, at, record); at = record.end) records.push_back(record);
    return records;
}

RandomLoss::RandomLoss(uint64_t seed, const vyk::FileJournalReplay& replay, const std::string& focus)
    : random_(seed) {
    // A draw below 15 keeps only synced state. From 15 to 49 (15 to 74 with a focus), one file
    // loses. The rest, and a one-file draw with no unsynced file, stay Mixed.
    const uint64_t style = pick(100);
    if (style < 15) {
        style_ = Style::SyncedOnly;
        choices_.push_back("everything not synced lost");
        return;
    }
    if (style >= (focus.empty() ? 50u : 75u)) return;
    std::vector<std::string> unsynced = replay.unsynced_files();
    const auto focused = std::find_if(unsynced.begin(), unsynced.end(), [&](const std::string& path) {
        return path == focus || path.ends_with("/" + focus);
    });
    // Three times in four, a focus file with unsynced bytes is the one taken; otherwise any
    // unsynced file is drawn uniformly.
    if (focused != unsynced.end() && pick(4) != 0) unsynced = {*focused};
    if (unsynced.empty()) return;
    style_ = Style::OneFile;
    one_file_ = unsynced[pick(unsynced.size())];
}

std::vector<bool> RandomLoss::entry_changes(const std::string& path, std::span<const vyk::EntryChange> changes) {
    // Mixed draws per directory. OneFile keeps every entry change, leaving its loss to the one
    // file. SyncedOnly loses every change but adds no choice, since its single choice already says
    // so.
    const std::vector<bool> kept = style_ == Style::Mixed ? drawn_changes(changes.size())
                                                          : std::vector<bool>(changes.size(), style_ == Style::OneFile);
    std::string lost;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!kept[i]) lost += " [" + changes[i].describe() + "]";
    }
    if (!lost.empty() && style_ != Style::SyncedOnly) choices_.push_back((path.empty() ? "." : path) + "/ lost" + lost);
    return kept;
}

vyk::FileLoss RandomLoss::file(const vyk::UnsyncedFile& file) {
    if (style_ == Style::SyncedOnly) return vyk::dropped_since_sync(file);
    if (style_ == Style::OneFile && file.path != one_file_) return {.size = file.size};
    const uint64_t way = pick(100);
    // In Mixed, a quarter of files keep everything and OneFile never keeps its file. Of the rest,
    // two in five aim at a log record where one has unsynced bytes; the others drop to the synced
    // state on 15 points, zero a tail on 35, and mix pages on the remainder.
    const uint64_t keep_share = style_ == Style::OneFile ? 0 : 25;
    if (way < keep_share) return {.size = file.size};
    vyk::FileLoss aimed_loss;
    std::string how;
    if (pick(5) < 2 && aimed(file, aimed_loss, how)) return noted(file, aimed_loss, how);
    if (way < keep_share + 15) return noted(file, vyk::dropped_since_sync(file), "dropped");
    if (way < keep_share + 50) return noted(file, zeroed_tail(file), "new size, tail zeroed");
    return noted(file, mixed_pages(file), "pages");
}

// All kept, none, a prefix (as a journaling file system keeps them, in
// order), or any of them.
std::vector<bool> RandomLoss::drawn_changes(size_t count) {
    const uint64_t way = pick(100);
    std::vector<bool> kept(count, way < 35);
    if (way >= 70 && way < 90) std::fill(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(pick(count + 1)), true);
    if (way >= 90) {
        for (size_t i = 0; i < count; ++i) kept[i] = pick(2) == 0;
    }
    return kept;
}

vyk::FileLoss RandomLoss::zeroed_tail(const vyk::UnsyncedFile& file) {
    vyk::FileLoss loss{.size = file.size};
    // zeros_from falls in [first_changed, size); a file no longer than its first changed byte
    // leaves it unset.
    if (file.size > file.first_changed) loss.zeros_from = file.first_changed + pick(file.size - file.first_changed);
    return loss;
}

vyk::FileLoss RandomLoss::mixed_pages(const vyk::UnsyncedFile& file) {
    // The size is one of file.sizes, and each changed page is kept, dropped or zeroed with equal
    // odds.
    vyk::FileLoss loss{.size = file.sizes[pick(file.sizes.size())]};
    for (uint64_t page : file.pages) {
        const uint64_t way = pick(3);
        loss.pages[page] = way == 0 ? vyk::PageLoss::Kept : way == 1 ? vyk::PageLoss::Dropped : vyk::PageLoss::Zeroed;
    }
    return loss;
}

bool RandomLoss::aimed(const vyk::UnsyncedFile& file, vyk::FileLoss& loss, std::string& how) {
    std::vector<LogRecordSpan> records = log_records(file.path, file.cached);
    // Records ending at or before the first changed byte are wholly synced, so a loss cannot reach
    // them.
    std::erase_if(records, [&](const LogRecordSpan& record) { return record.end <= file.first_changed; });
    if (records.empty()) return false;
    loss = {.size = file.size};
    const vyk::PageLoss lost = pick(2) == 0 ? vyk::PageLoss::Zeroed : vyk::PageLoss::Dropped;
    const auto changed = [&](uint64_t page) { return std::binary_search(file.pages.begin(), file.pages.end(), page); };
    // Way 0 tries a page near a length field, ways 0 and 1 a record spanning pages, and way 3 a
    // cut. Way 2, and any way whose aim finds no target, zeroes from near a length field.
    const uint64_t way = pick(4);
    if (way == 0) {
        // (page, place): a changed page starting within kNear bytes of a place.
        std::vector<std::pair<uint64_t, uint64_t>> near;
        for (const LogRecordSpan& record : records) {
            for (uint64_t place : record.length_fields) {
                // Rounds to the nearest page boundary: with pages of P bytes, a field at P - 10
                // gives page 1 and distance 10, which is within kNear.
                const uint64_t page = (place + kPowerLossPage / 2) / kPowerLossPage;
                const uint64_t boundary = page * kPowerLossPage;
                if (std::max(boundary, place) - std::min(boundary, place) <= kNear && changed(page))
                    near.emplace_back(page, place);
            }
        }
        if (!near.empty()) {
            const auto [page, place] = near[pick(near.size())];
            loss.pages[page] = lost;
            how = "aimed: the page at " + at_byte(page * kPowerLossPage) + " lost, near a length field at " +
                  at_byte(place);
            return true;
        }
    }
    if (way <= 1) {
        std::vector<const LogRecordSpan*> spanning;
        for (const LogRecordSpan& record : records) {
            const uint64_t first_page = record.start / kPowerLossPage;
            // A record whose first and last bytes lie on different pages, and whose first page
            // changed, can lose that page alone.
            if (first_page != (record.end - 1) / kPowerLossPage && changed(first_page)) spanning.push_back(&record);
        }
        if (!spanning.empty()) {
            const LogRecordSpan& record = *spanning[pick(spanning.size())];
            loss.pages[record.start / kPowerLossPage] = lost;
            how = "aimed: the first page of the record at " + at_byte(record.start) + ".." +
                  std::to_string(record.end) + " lost, the next kept";
            return true;
        }
    }
    const LogRecordSpan& record = records[pick(records.size())];
    const uint64_t place = record.length_fields[pick(record.length_fields.size())];
    if (way == 3) {
        static constexpr uint64_t kPast[] = {0, 1, 2, 3, 4, 5, 8};
        // Cuts 0 to 8 bytes past the field, so the field may be partly or wholly kept, with the
        // size held between the synced and cached sizes. A field at 100 with 2 past, size 200 and
        // synced size 50 gives 102.
        loss.size = std::max(file.synced_size, std::min(place + kPast[pick(std::size(kPast))], file.size));
        how = "aimed: cut near a length field at " + at_byte(place);
        return true;
    }
    const uint64_t shift = pick(kNear);
    // Zeros start anywhere from 3 bytes before the field to 12 after it, floored at 0 and held
    // within the changed part: a field at 40 with shift 0 zeros from 37.
    const uint64_t from = place + shift >= 3 ? place + shift - 3 : 0;
    loss.zeros_from = std::clamp(from, file.first_changed, file.size - 1);
    how = "aimed: zeros near a length field at " + at_byte(place);
    return true;
}

vyk::FileLoss RandomLoss::noted(const vyk::UnsyncedFile& file, vyk::FileLoss loss, const std::string& how) {
    std::string text = file.path + ": " + how + ", " + std::to_string(loss.size) + " bytes (synced " +
                       std::to_string(file.synced_size) + ", cached " + std::to_string(file.size) + ")";
    if (loss.zeros_from != UINT64_MAX) text += ", zeros from byte " + std::to_string(loss.zeros_from);
    std::string pages;
    for (const auto& [page, fate] : loss.pages) {
        // Lists only lost pages that start before the kept size; pages past a cut are gone anyway.
        if (fate != vyk::PageLoss::Kept && page * vyk::kPowerLossPage < loss.size)
            pages += " " + std::to_string(page) + (fate == vyk::PageLoss::Zeroed ? "z" : "d");
    }
    if (!pages.empty()) text += ", pages zeroed (z) or dropped (d):" + pages;
    choices_.push_back(text);
    return loss;
}

}  // namespace crash
