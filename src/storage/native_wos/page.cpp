/*
 * Builds pages entry by entry with PageEncoder, checks and indexes them with decode_wos_page, and
 * searches decoded pages. The encoder writes the header with a zero count, appends entries, then
 * on finish() patches the count and appends the CRC. Its buffer is reset only by the next add() or
 * finish(), so the returned view survives until then. Decoding verifies the CRC, bounds the count,
 * and records a Slot of offsets for each entry. It then checks that keys strictly ascend, which
 * lower_bound's bisection relies on.
 */
#include "storage/native_wos/page.hpp"

#include <algorithm>

#include "util/bytes.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk {

namespace {

// The u32 entry count follows the u32 magic and the u16 version.
constexpr size_t kCountOffset = 6;

EngineError page_error(std::string_view what) { return err::Storage{"WosPage: " + std::string(what)}; }

}  // namespace

void PageEncoder::reset() {
    bytes_.clear();
    append_le<uint32_t>(bytes_, kWosPageMagic);
    append_le<uint16_t>(bytes_, kWosPageVersion);
    // Placeholder for the count, which finish() overwrites once the number of entries is known.
    append_le<uint32_t>(bytes_, 0);
    count_ = 0;
    finished_ = false;
}

void PageEncoder::add(std::string_view key, std::string_view value, bool tombstone) {
    // The previous page's bytes stay readable until here; a new page then starts in the same
    // buffer.
    if (finished_) reset();
    append_le<uint32_t>(bytes_, static_cast<uint32_t>(key.size()));
    bytes_.append(key);
    append_le<uint32_t>(bytes_, static_cast<uint32_t>(value.size()));
    bytes_.append(value);
    bytes_.push_back(tombstone ? 1 : 0);
    ++count_;
}

std::string_view PageEncoder::finish() {
    // Calling finish() twice in a row yields a fresh empty 14-byte page, not the previous page
    // again.
    if (finished_) reset();
    store_le<uint32_t>(bytes_.data() + kCountOffset, count_);
    append_le<uint32_t>(bytes_, crc32_of(bytes_));
    count_ = 0;
    finished_ = true;
    return bytes_;
}

std::string encode_wos_page(std::span<const PageEntry> entries) {
    PageEncoder encoder;
    for (const PageEntry& entry : entries) encoder.add(entry.key, entry.value, entry.tombstone);
    return std::string(encoder.finish());
}

PageEntry WosPage::entry(size_t i) const {
    const Slot& slot = slots_[i];
    const std::string_view bytes = bytes_;
    // The value starts after the key and its own 4-byte length; e.g. key_offset 14 with key_size 3
    // puts the value at 21.
    return {bytes.substr(slot.key_offset, slot.key_size),
            bytes.substr(slot.key_offset + slot.key_size + 4, slot.value_size), slot.tombstone};
}

size_t WosPage::lower_bound(std::string_view key) const {
    size_t low = 0;
    size_t high = slots_.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (ByteLess{}(entry(mid).key, key)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

std::optional<PageEntry> WosPage::find(std::string_view key) const {
    const size_t at = lower_bound(key);
    if (at == slots_.size()) return std::nullopt;
    PageEntry found = entry(at);
    if (found.key != key) return std::nullopt;
    return found;
}

Result<WosPage> decode_wos_page(std::string bytes) {
    if (bytes.size() < kEmptyPageSize) return fail(page_error("too short"));
    const std::string_view all = bytes;
    const size_t body_end = all.size() - kPageChecksumSize;
    if (crc32_of(all.substr(0, body_end)) != load_le<uint32_t>(all.substr(body_end)))
        return fail(page_error("checksum mismatch"));

    const uint32_t count = load_le<uint32_t>(all.substr(kCountOffset));
    // Each entry takes at least 9 bytes, so a count that cannot fit is rejected before reserve()
    // allocates; a 28-byte body after the header admits at most 3 entries.
    if (count > (body_end - kPageHeaderSize) / kPageEntryOverhead)
        return fail(page_error("entry count exceeds the page"));
    WosPage page;
    page.slots_.reserve(count);
    size_t at = kPageHeaderSize;
    // Reads a 32-bit length at `at` and checks that the length and what it
    // announces (plus `trailing` more bytes) fit before the checksum.
    auto read_length = [&](size_t trailing, uint32_t& length) {
        // Both subtractions stay unsigned-safe because `at` never passes body_end once a length
        // has been accepted.
        if (body_end - at < 4) return false;
        length = load_le<uint32_t>(all.substr(at));
        at += 4;
        return body_end - at >= static_cast<size_t>(length) + trailing;
    };
    for (uint32_t i = 0; i < count; ++i) {
        WosPage::Slot slot{};
        if (!read_length(4, slot.key_size)) return fail(page_error("entry runs past the end of the page"));
        slot.key_offset = at;
        at += slot.key_size;
        if (!read_length(1, slot.value_size)) return fail(page_error("entry runs past the end of the page"));
        at += slot.value_size;
        // read_length(1, …) above guaranteed this tombstone byte lies before the checksum.
        slot.tombstone = all[at] != 0;
        ++at;
        page.slots_.push_back(slot);
    }
    // Slots hold offsets rather than views, so they stay valid after the string is moved in.
    page.bytes_ = std::move(bytes);
    for (size_t i = 1; i < page.slots_.size(); ++i) {
        if (!ByteLess{}(page.entry(i - 1).key, page.entry(i).key)) return fail(page_error("keys out of order"));
    }
    return page;
}

}  // namespace vyk
