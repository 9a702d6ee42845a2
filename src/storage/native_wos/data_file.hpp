// The layout of a table's data file (extension "wos"): the pages, then the
// page index, then the footer.
//
//   pages       every page's bytes (page.hpp), back to back from offset 0
//   page index  per page, in page order: u32 first-key length f, the f bytes
//               of the page's first key, u64 byte offset of the page
//   footer      the last 16 bytes: u64 index offset (the total length of
//               the pages), u32 page count, u32 magic 0x574F5353
//               (bytes 53 53 4F 57)
// Integers are unsigned little-endian. Page i runs from its own offset to
// the next page's offset, the last page to the index offset. A file without
// pages is either shorter than 16 bytes (just created) or exactly a footer
// with index offset 0 and page count 0.
//
// Entries are cut into pages in ascending key order: a page is closed before
// an entry that would take its payload (the entries' k + v + 9 bytes) beyond
// 4096 bytes, unless the page is still empty; so no page is empty, and only
// a page of one entry exceeds 4096 payload bytes.
//
// Reading checks, besides the magic, that the index fits the bytes between
// the index offset and the footer exactly, that the page offsets start at 0
// and increase below the index offset, and that the first keys ascend. The
// pages themselves are checked when read (decode_wos_page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "storage/native_wos/page.hpp"
#include "util/file.hpp"

namespace vyk {

inline constexpr size_t kFooterSize = 16;
inline constexpr uint32_t kFooterMagic = 0x574F5353;
inline constexpr size_t kPagePayloadLimit = 4096;

struct PageIndexEntry {
    std::string first_key;
    uint64_t offset = 0;

    friend bool operator==(const PageIndexEntry&, const PageIndexEntry&) = default;
};

struct WosFooter {
    uint64_t index_offset = 0;
    uint32_t page_count = 0;
};

// Where the pages of a data file lie.
struct PageLayout {
    std::vector<PageIndexEntry> index;
    uint64_t index_offset = 0;

    bool empty() const { return index.empty(); }
    uint64_t page_begin(size_t page) const { return index[page].offset; }
    uint64_t page_end(size_t page) const {
        return page + 1 < index.size() ? index[page + 1].offset : index_offset;
    }
    // The page that may hold `key`: the last whose first key is not above
    // it; none when the key precedes every page.
    std::optional<size_t> page_for(std::string_view key) const;
};

std::string encode_footer(const WosFooter& footer);
// The footer in the last 16 bytes of a file; `Storage` "TableStore: invalid
// footer magic" when the magic differs.
Result<WosFooter> decode_footer(std::string_view last_16_bytes);

// Reads the page index from `index_bytes`, the bytes between the index
// offset and the footer.
Result<PageLayout> decode_page_index(std::string_view index_bytes, const WosFooter& footer);

// The layout of the data file `data`: none when it is shorter than a footer.
Result<PageLayout> read_page_layout(const File& data);

// Reads page `page` of the layout whole and decodes it; the page must also
// agree with the index: its first key is the index's, and its last key lies
// below the next page's first key.
Result<WosPage> read_page(const File& data, const PageLayout& layout, size_t page);
// The same check for a page whose bytes were read already.
Result<WosPage> decode_indexed_page(std::string bytes, const PageLayout& layout, size_t page);

// Lays out a data file from entries given in ascending key order, handing
// its bytes to `sink` page by page, then the index and the footer.
class DataFileBuilder {
public:
    using Sink = std::function<Status(std::string_view bytes)>;

    explicit DataFileBuilder(Sink sink) : sink_(std::move(sink)) {}

    Status add(std::string_view key, std::string_view value);
    // Closes the last page and writes the index and the footer.
    Result<PageLayout> finish();

private:
    Status close_page();

    Sink sink_;
    PageEncoder page_;
    std::string first_key_;
    size_t payload_ = 0;
    PageLayout layout_;
};

}  // namespace vyk
