// The result objects handed to the host, and builders that fill them.
//
// Every object and every buffer inside it lives on the C heap (malloc) and is
// a copy: nothing refers to the database, so results outlive vyk_close. The
// packed data of a zero-copy result is the one exception to malloc: it is a
// buffer of util/large_buffer.hpp, which a scan of millions of entries fills
// without a page fault per 4 KiB. A
// zero-length buffer is the shared placeholder (see frame.hpp) and is never
// freed. Builders free what they hold if they are destroyed before release(),
// so a failure half-way leaks nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vyk.h"

struct CBytes {
    uint8_t* data;
    size_t len;
};

struct ScanResult {
    CBytes* keys;
    CBytes* values;
    size_t count;
};

// Packed entries: [u32 LE key length][key][u32 LE value length][value] ...
struct ZeroCopyResult {
    uint8_t* data;
    size_t len;
    size_t capacity;
    uint64_t count;
};

struct StringList {
    CBytes* items;
    size_t count;
};

namespace vyk::c_api {

class ScanResultBuilder {
public:
    explicit ScanResultBuilder(size_t capacity);
    ~ScanResultBuilder();
    ScanResultBuilder(const ScanResultBuilder&) = delete;
    ScanResultBuilder& operator=(const ScanResultBuilder&) = delete;

    void add(std::span<const uint8_t> key, std::span<const uint8_t> value);
    ScanResult* release();

private:
    ScanResult* result_;
    size_t capacity_;
};

class ZeroCopyBuilder {
public:
    ZeroCopyBuilder();
    ~ZeroCopyBuilder();
    ZeroCopyBuilder(const ZeroCopyBuilder&) = delete;
    ZeroCopyBuilder& operator=(const ZeroCopyBuilder&) = delete;

    // Makes room for `bytes` more bytes of packed entries.
    void reserve(size_t bytes);

    // False, adding nothing, when the key or value is 2^32 bytes or longer:
    // its length field would be truncated.
    bool add(std::span<const uint8_t> key, std::span<const uint8_t> value);
    ZeroCopyResult* release();

private:
    void grow_to(size_t capacity);
    void append(const void* data, size_t len);
    ZeroCopyResult* result_;
};

class StringListBuilder {
public:
    explicit StringListBuilder(size_t capacity);
    ~StringListBuilder();
    StringListBuilder(const StringListBuilder&) = delete;
    StringListBuilder& operator=(const StringListBuilder&) = delete;

    void add(std::string_view text);
    StringList* release();

private:
    StringList* result_;
    size_t capacity_;
};

void free_scan_result(ScanResult* result);
void free_zero_copy_result(ZeroCopyResult* result);
void free_string_list(StringList* list);

}  // namespace vyk::c_api
