/*
 * Reads and writes a table's data file: pages of entries, then a page index of (first key, offset)
 * entries, then a little-endian footer holding the index offset, the page count and a magic
 * number. DataFileBuilder packs added entries into pages, streams each finished page and finally
 * the index and footer through its sink, and answers the layout it built. read_page_layout reads
 * the footer and index back and checks them. read_page then reads one page by that layout and
 * checks it against its index entry.
 */
#include "storage/native_wos/data_file.hpp"

#include <algorithm>

#include "util/bytes.hpp"
#include "util/little_endian.hpp"

namespace vyk {

namespace {

EngineError index_error(std::string_view what) {
    return err::Storage{"TableStore: page index " + std::string(what)};
}

}  // namespace

// upper_bound finds the first page whose first key sorts after `key`, and the page before it is
// answered. With first keys "b" and "f", "d" lands on "f" (index 1) and gets page 0. "a" lands on
// the start and gets none, as does any key when the index is empty.
std::optional<size_t> PageLayout::page_for(std::string_view key) const {
    const auto after = std::upper_bound(index.begin(), index.end(), key,
                                        [](std::string_view k, const PageIndexEntry& e) { return ByteLess{}(k, e.first_key); });
    if (after == index.begin()) return std::nullopt;
    return static_cast<size_t>(after - index.begin()) - 1;
}

std::string encode_footer(const WosFooter& footer) {
    std::string bytes;
    append_le<uint64_t>(bytes, footer.index_offset);
    append_le<uint32_t>(bytes, footer.page_count);
    append_le<uint32_t>(bytes, kFooterMagic);
    return bytes;
}

Result<WosFooter> decode_footer(std::string_view last_16_bytes) {
    if (last_16_bytes.size() != kFooterSize || load_le<uint32_t>(last_16_bytes.substr(12)) != kFooterMagic)
        return fail(err::Storage{"TableStore: invalid footer magic"});
    return WosFooter{load_le<uint64_t>(last_16_bytes), load_le<uint32_t>(last_16_bytes.substr(8))};
}

Result<PageLayout> decode_page_index(std::string_view index_bytes, const WosFooter& footer) {
    PageLayout layout;
    layout.index_offset = footer.index_offset;
    // Each entry takes at least 12 bytes, which bounds what a count can claim.
    if (footer.page_count > index_bytes.size() / 12) return fail(index_error("is shorter than its page count"));
    layout.index.reserve(footer.page_count);
    for (uint32_t i = 0; i < footer.page_count; ++i) {
        if (index_bytes.size() < 4) return fail(index_error("is shorter than its page count"));
        const uint32_t key_size = load_le<uint32_t>(index_bytes);
        index_bytes.remove_prefix(4);
        if (index_bytes.size() < static_cast<size_t>(key_size) + 8)
            return fail(index_error("is shorter than its page count"));
        PageIndexEntry entry{std::string(index_bytes.substr(0, key_size)),
                             load_le<uint64_t>(index_bytes.substr(key_size))};
        index_bytes.remove_prefix(static_cast<size_t>(key_size) + 8);
        const bool first = layout.index.empty();
        // Offsets start at 0 and strictly increase, so no page is empty or overlaps another. Each
        // must also lie before the index, which ends the last page.
        if (first ? entry.offset != 0 : entry.offset <= layout.index.back().offset)
            return fail(index_error("offsets do not increase from 0"));
        if (entry.offset >= footer.index_offset) return fail(index_error("points past the pages"));
        if (!first && !ByteLess{}(layout.index.back().first_key, entry.first_key))
            return fail(index_error("keys out of order"));
        layout.index.push_back(std::move(entry));
    }
    if (!index_bytes.empty()) return fail(index_error("has trailing bytes"));
    // Page bytes with no index entry to reach them are damage.
    if (layout.index.empty() && footer.index_offset != 0) return fail(index_error("is missing its pages"));
    return layout;
}

Result<PageLayout> read_page_layout(const File& data) {
    VYK_ASSIGN(const uint64_t size, data.size());
    // A file shorter than a footer, such as a newly created one, reads as holding no pages.
    if (size < kFooterSize) return PageLayout{};
    VYK_ASSIGN(const std::string footer_bytes, data.read_at(size - kFooterSize, kFooterSize));
    VYK_ASSIGN(const WosFooter footer, decode_footer(footer_bytes));
    // Without this check, the length computed below would wrap around when the offset passed the
    // footer.
    if (footer.index_offset > size - kFooterSize) return fail(index_error("offset lies past the footer"));
    VYK_ASSIGN(const std::string index_bytes,
               data.read_at(footer.index_offset, static_cast<size_t>(size - kFooterSize - footer.index_offset)));
    return decode_page_index(index_bytes, footer);
}

Result<WosPage> decode_indexed_page(std::string bytes, const PageLayout& layout, size_t page) {
    VYK_ASSIGN(WosPage decoded, decode_wos_page(std::move(bytes)));
    // The page must be non-empty and start with its indexed first key. Its last key must sort
    // before the next page's first key, so that page_for's answer is the only page that can hold a
    // key.
    const auto agrees = [&] {
        if (decoded.size() == 0 || decoded.entry(0).key != layout.index[page].first_key) return false;
        return page + 1 == layout.index.size() ||
               ByteLess{}(decoded.entry(decoded.size() - 1).key, layout.index[page + 1].first_key);
    };
    if (!agrees())
        return fail(err::Storage{"TableStore: page " + std::to_string(page) + " disagrees with the page index"});
    return decoded;
}

Result<WosPage> read_page(const File& data, const PageLayout& layout, size_t page) {
    const uint64_t begin = layout.page_begin(page);
    VYK_ASSIGN(std::string bytes, data.read_at(begin, static_cast<size_t>(layout.page_end(page) - begin)));
    return decode_indexed_page(std::move(bytes), layout, page);
}

Status DataFileBuilder::add(std::string_view key, std::string_view value) {
    const size_t cost = key.size() + value.size() + kPageEntryOverhead;
    // A page closes before an entry that would push its payload past the limit. An empty page
    // always takes the entry, so an oversized entry gets a page of its own.
    if (page_.count() > 0 && payload_ + cost > kPagePayloadLimit) VYK_TRY(close_page());
    if (page_.count() == 0) first_key_.assign(key);
    page_.add(key, value);
    payload_ += cost;
    return {};
}

Status DataFileBuilder::close_page() {
    const std::string_view bytes = page_.finish();
    // index_offset serves as the running end of the pages, so the offset of this page is the total
    // bytes written before it.
    layout_.index.push_back({std::move(first_key_), layout_.index_offset});
    layout_.index_offset += bytes.size();
    payload_ = 0;
    return sink_(bytes);
}

Result<PageLayout> DataFileBuilder::finish() {
    // With no entries added, only an empty index and a footer of offset 0 and count 0 are written.
    // decode_page_index accepts that.
    if (page_.count() > 0) VYK_TRY(close_page());
    std::string tail;
    for (const PageIndexEntry& entry : layout_.index) {
        append_le<uint32_t>(tail, static_cast<uint32_t>(entry.first_key.size()));
        tail.append(entry.first_key);
        append_le<uint64_t>(tail, entry.offset);
    }
    tail.append(encode_footer({layout_.index_offset, static_cast<uint32_t>(layout_.index.size())}));
    VYK_TRY(sink_(tail));
    return std::move(layout_);
}

}  // namespace vyk
