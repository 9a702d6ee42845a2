// Feeds arbitrary bytes to the decoders of the native store's data files:
// pages, and the footer with the page index and the pages they point to.
// The first byte picks the form: a page as given, a page with its checksum
// made to match (so that the entry parser is reached), or a whole data file.
// Whatever is accepted must satisfy the format's invariants and read back
// equal once written again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "storage/native_wos/data_file.hpp"
#include "storage/native_wos/page.hpp"
#include "util/bytes.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<vyk::PageEntry> entries_of(const vyk::WosPage& page) {
    std::vector<vyk::PageEntry> entries;
    for (size_t i = 0; i < page.size(); ++i) entries.push_back(page.entry(i));
    return entries;
}

void fuzz_page(std::string bytes) {
    auto page = vyk::decode_wos_page(std::move(bytes));
    if (!page) return;
    const std::vector<vyk::PageEntry> entries = entries_of(*page);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) check(vyk::ByteLess{}(entries[i - 1].key, entries[i].key));
        check(page->find(entries[i].key) == entries[i]);
    }
    auto again = vyk::decode_wos_page(vyk::encode_wos_page(entries));
    check(again.has_value() && entries_of(*again) == entries);
}

void fuzz_data_file(std::string_view file) {
    if (file.size() < vyk::kFooterSize) return;
    const size_t footer_at = file.size() - vyk::kFooterSize;
    auto footer = vyk::decode_footer(file.substr(footer_at));
    if (!footer || footer->index_offset > footer_at) return;
    const std::string_view index = file.substr(footer->index_offset, footer_at - footer->index_offset);
    auto layout = vyk::decode_page_index(index, *footer);
    if (!layout) return;

    std::string written;
    for (size_t page = 0; page < layout->index.size(); ++page) {
        check(layout->page_begin(page) < layout->page_end(page) && layout->page_end(page) <= footer->index_offset);
        const auto& entry = layout->index[page];
        vyk::append_le(written, static_cast<uint32_t>(entry.first_key.size()));
        written += entry.first_key;
        vyk::append_le(written, entry.offset);
        const std::string_view bytes =
            file.substr(layout->page_begin(page), layout->page_end(page) - layout->page_begin(page));
        auto decoded = vyk::decode_indexed_page(std::string(bytes), *layout, page);
        if (decoded) check(decoded->entry(0).key == entry.first_key);
    }
    check(written + vyk::encode_footer(*footer) == file.substr(footer->index_offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: fuzz_page(std::string(input)); break;
        case 1: {
            std::string sealed(input);
            vyk::append_le(sealed, vyk::crc32_of(input));
            fuzz_page(std::move(sealed));
            break;
        }
        default: fuzz_data_file(input); break;
    }
    return 0;
}
