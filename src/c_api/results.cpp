/*
 * Allocates the result objects handed to the host and fills them through three builders. Each
 * builder holds a calloc'd object until release() hands it over with std::exchange; after that the
 * destructor's free call sees NULL and does nothing. Scan results and string lists get arrays of a
 * fixed size chosen at construction, plus one malloc'd copy per element. Their count rises only
 * once an element is stored, so the free functions release exactly what was filled. The zero-copy
 * builder instead packs entries into one large buffer, tracking len against capacity. The three
 * free functions accept NULL, and both the builders' destructors and the host-facing free exports
 * call them.
 */
#include "c_api/results.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "c_api/frame.hpp"
#include "util/large_buffer.hpp"

namespace vyk::c_api {

namespace {

template <class T>
T* c_alloc_array(size_t count) {
    // Zero entries leave the array NULL; the free functions later pass it to std::free, where NULL
    // does nothing.
    if (count == 0) return nullptr;
    auto* out = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (out == nullptr) throw std::bad_alloc();
    return out;
}

template <class T>
T* c_alloc_zeroed() {
    auto* out = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (out == nullptr) throw std::bad_alloc();
    return out;
}

CBytes copy_bytes(std::span<const uint8_t> bytes) { return {copy_to_c_heap(bytes), bytes.size()}; }

}  // namespace

ScanResultBuilder::ScanResultBuilder(size_t capacity) : result_(c_alloc_zeroed<ScanResult>()), capacity_(capacity) {
    // If an array allocation throws, the constructor has not finished, so the destructor will not
    // run; the catch frees the partly built object itself.
    try {
        result_->keys = c_alloc_array<CBytes>(capacity);
        result_->values = c_alloc_array<CBytes>(capacity);
    } catch (...) {
        free_scan_result(result_);
        throw;
    }
}

ScanResultBuilder::~ScanResultBuilder() { free_scan_result(result_); }

void ScanResultBuilder::add(std::span<const uint8_t> key, std::span<const uint8_t> value) {
    // capacity_ is the length the arrays were allocated with, so a further add would write past
    // them.
    if (result_->count == capacity_) throw std::length_error("scan result capacity exceeded");
    CBytes k = copy_bytes(key);
    CBytes v;
    // If the value copy throws, the key copy is not yet in the arrays and the destructor would
    // miss it, so it is freed here.
    try {
        v = copy_bytes(value);
    } catch (...) {
        free_c_bytes(k.data, k.len);
        throw;
    }
    result_->keys[result_->count] = k;
    result_->values[result_->count] = v;
    // count rises only after both copies are stored, so the free loop visits exactly the filled
    // slots.
    ++result_->count;
}

ScanResult* ScanResultBuilder::release() { return std::exchange(result_, nullptr); }

ZeroCopyBuilder::ZeroCopyBuilder() : result_(c_alloc_zeroed<ZeroCopyResult>()) {}

ZeroCopyBuilder::~ZeroCopyBuilder() { free_zero_copy_result(result_); }

void ZeroCopyBuilder::grow_to(size_t capacity) {
    result_->data = static_cast<uint8_t*>(grow_buffer(result_->data, result_->capacity, capacity));
    result_->capacity = capacity;
}

void ZeroCopyBuilder::reserve(size_t bytes) {
    // Grows to exactly len plus bytes, with no rounding: len 0 and bytes 1000 give a capacity of
    // 1000.
    if (bytes != 0 && result_->capacity - result_->len < bytes) grow_to(result_->len + bytes);
}

void ZeroCopyBuilder::append(const void* data, size_t len) {
    if (len == 0) return;
    if (result_->capacity - result_->len < len) {
        // Growth starts at 64, or at the current capacity, and doubles until the free space fits.
        // For example, appending 10 bytes at len 60 with capacity 64 doubles once, to 128.
        size_t capacity = result_->capacity == 0 ? 64 : result_->capacity;
        while (capacity - result_->len < len) capacity *= 2;
        grow_to(capacity);
    }
    std::memcpy(result_->data + result_->len, data, len);
    result_->len += len;
}

bool ZeroCopyBuilder::add(std::span<const uint8_t> key, std::span<const uint8_t> value) {
    constexpr uint64_t kLimit = uint64_t{1} << 32;
    // Both lengths are checked before anything is written, so a false result leaves the buffer and
    // count unchanged.
    if (key.size() >= kLimit || value.size() >= kLimit) return false;
    const auto write_length = [this](size_t n) {
        // Little-endian order: n = 300 is written as the bytes 44, 1, 0, 0.
        const uint8_t le[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
        append(le, 4);
    };
    // An entry takes 8 bytes plus its key and value; a 3-byte key with a 5-byte value adds 16
    // bytes.
    write_length(key.size());
    append(key.data(), key.size());
    write_length(value.size());
    append(value.data(), value.size());
    ++result_->count;
    return true;
}

ZeroCopyResult* ZeroCopyBuilder::release() {
    // data stays NULL when nothing was reserved or appended, and the placeholder replaces it.
    // capacity stays 0, so free_zero_copy_result will not free it.
    if (result_->data == nullptr) result_->data = empty_placeholder();
    return std::exchange(result_, nullptr);
}

StringListBuilder::StringListBuilder(size_t capacity)
    : result_(c_alloc_zeroed<StringList>()), capacity_(capacity) {
    try {
        result_->items = c_alloc_array<CBytes>(capacity);
    } catch (...) {
        free_string_list(result_);
        throw;
    }
}

StringListBuilder::~StringListBuilder() { free_string_list(result_); }

void StringListBuilder::add(std::string_view text) {
    if (result_->count == capacity_) throw std::length_error("string list capacity exceeded");
    // Since C++17 the right side of = is evaluated first, so a throwing copy leaves count
    // unchanged and the destructor frees only the stored items.
    result_->items[result_->count++] =
        copy_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

StringList* StringListBuilder::release() { return std::exchange(result_, nullptr); }

void free_scan_result(ScanResult* result) {
    if (result == nullptr) return;
    for (size_t i = 0; i < result->count; ++i) {
        // free_c_bytes skips length-0 elements, which hold the shared placeholder.
        free_c_bytes(result->keys[i].data, result->keys[i].len);
        free_c_bytes(result->values[i].data, result->values[i].len);
    }
    std::free(result->keys);
    std::free(result->values);
    std::free(result);
}

void free_zero_copy_result(ZeroCopyResult* result) {
    if (result == nullptr) return;
    if (result->capacity != 0) free_buffer(result->data, result->capacity);  // capacity 0: the placeholder
    std::free(result);
}

void free_string_list(StringList* list) {
    if (list == nullptr) return;
    for (size_t i = 0; i < list->count; ++i) free_c_bytes(list->items[i].data, list->items[i].len);
    std::free(list->items);
    std::free(list);
}

}  // namespace vyk::c_api
