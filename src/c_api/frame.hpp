// What every export shares: the handle cell, the status codes, the argument
// checks, the C-heap copies and the guard that keeps exceptions inside.
//
// Rules (in this order, in every export): all NULL checks (-1); then each C
// string checked for UTF-8 in parameter order (-2); then the engine call, whose
// error becomes -3 and is dropped. Out-parameters are written only on success.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "util/utf8.hpp"
#include "vyk.h"

namespace vyk {
class Database;
}

// The C handle: one heap cell holding the host's one lasting reference.
struct DatabaseHandle {
    std::shared_ptr<vyk::Database> db;
};

namespace vyk::c_api {

constexpr int32_t kOk = 0;
constexpr int32_t kNullPointer = -1;
constexpr int32_t kInvalidUtf8 = -2;
constexpr int32_t kEngineError = -3;
constexpr int32_t kNotFound = -4;

// Runs `body` and turns anything thrown (a library exception, heap
// exhaustion) into the export's failure result, so nothing unwinds into the
// host.
template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class Body>
void guarded_void(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// True when every pointer is non-NULL.
template <class... Ps>
bool all_present(const Ps*... ptrs) {
    return ((ptrs != nullptr) && ...);
}

// A NUL-terminated argument measured with strlen; call only after the NULL
// checks.
inline std::string_view c_string(const char* s) { return {s, std::strlen(s)}; }

inline bool valid_utf8(const char* s) { return is_valid_utf8(c_string(s)); }

inline std::span<const uint8_t> bytes_arg(const uint8_t* data, size_t len) {
    return {data, len};
}

// The host's bytes as the engine takes keys and values; the engine copies
// what it keeps.
inline std::string_view bytes_view(const uint8_t* data, size_t len) {
    return {reinterpret_cast<const char*>(data), len};
}

// Engine bytes as the result builders take them.
inline std::span<const uint8_t> byte_span(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// The non-NULL pointer handed out for zero-length buffers; never dereferenced
// by a correct host and never freed (every release function skips length 0).
inline uint8_t* empty_placeholder() {
    static uint8_t placeholder;
    return &placeholder;
}

// A malloc'd copy of `bytes`, exactly its length; the placeholder when empty.
// Throws std::bad_alloc, which the export's guard turns into its failure.
inline uint8_t* copy_to_c_heap(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return empty_placeholder();
    auto* out = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (out == nullptr) throw std::bad_alloc();
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

inline void free_c_bytes(uint8_t* data, size_t len) {
    if (data != nullptr && len != 0) std::free(data);
}

}  // namespace vyk::c_api
