// WosPage: one page of a table's data file, the unit in which compacted
// entries are stored, checksummed, read and cached.
//
// Layout (integers unsigned little-endian):
//   offset 0   u32  magic 0x0D8BB00F (bytes 0F B0 8B 0D)
//   offset 4   u16  version 1
//   offset 6   u32  count of entries
//   offset 10       the entries, back to back, each
//                     u32 key length k, k key bytes,
//                     u32 value length v, v value bytes,
//                     u8 tombstone flag (0 live; a reader takes any other
//                     byte as deleted)
//   end - 4    u32  CRC-32 of every preceding byte of the page
// An entry takes k + v + 9 bytes, a page 14 bytes plus its entries.
//
// Invariants of pages this system writes: entries stand in strictly
// ascending key order, no page is empty and none carries a tombstone. The
// decoder checks the order as well as the bounds, because a point read
// searches a page by bisection and a scan merges pages as sorted runs;
// magic and version are not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk {

inline constexpr uint32_t kWosPageMagic = 0x0D8BB00F;
inline constexpr uint16_t kWosPageVersion = 1;
inline constexpr size_t kPageHeaderSize = 10;
inline constexpr size_t kPageChecksumSize = 4;
inline constexpr size_t kEmptyPageSize = kPageHeaderSize + kPageChecksumSize;
inline constexpr size_t kPageEntryOverhead = 9;

// One entry of a page; the views point into the page that holds it.
struct PageEntry {
    std::string_view key;
    std::string_view value;
    bool tombstone = false;

    friend bool operator==(const PageEntry&, const PageEntry&) = default;
};

// Builds one page entry by entry, into a buffer it reuses between pages.
class PageEncoder {
public:
    PageEncoder() { reset(); }

    void add(std::string_view key, std::string_view value, bool tombstone = false);
    // The entries of the open page (0 once finished).
    size_t count() const { return count_; }
    // Closes the page and answers its bytes, valid until the next add().
    std::string_view finish();

private:
    void reset();

    std::string bytes_;
    uint32_t count_ = 0;
    bool finished_ = false;
};

// The bytes of a page holding `entries` in list order.
std::string encode_wos_page(std::span<const PageEntry> entries);

// A decoded page: its bytes and where each entry lies in them.
class WosPage {
public:
    size_t size() const { return slots_.size(); }
    PageEntry entry(size_t i) const;
    // The entry with exactly `key`, found by bisection in place.
    std::optional<PageEntry> find(std::string_view key) const;
    // The position of the first entry whose key is at least `key`.
    size_t lower_bound(std::string_view key) const;

private:
    friend Result<WosPage> decode_wos_page(std::string bytes);

    struct Slot {
        size_t key_offset;
        uint32_t key_size;
        uint32_t value_size;
        bool tombstone;
    };

    std::string bytes_;
    std::vector<Slot> slots_;
};

// Checks `bytes` as a page and indexes its entries. Fails with `Storage`:
// "WosPage: too short" below 14 bytes, "WosPage: checksum mismatch", and for
// a page whose checksum matches but whose count or entries overrun it or
// whose keys do not ascend.
Result<WosPage> decode_wos_page(std::string bytes);

}  // namespace vyk
