#include "storage/stream_templates.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "columnar/ipc/reader.hpp"
#include "util/varint.hpp"

namespace vyk {

namespace {

// Equal bytes shorter than this are cheaper as part of a literal run than
// as a copy run of their own (two varints).
constexpr size_t kMinCopy = 4;

// Room for the two varints of the header and of one run.
constexpr size_t kVarintPairBytes = 20;

// The number of bytes, from the start, in which `a` and `b` agree (of `n`).
size_t same_bytes(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            // The lowest differing byte of little-endian words is the first.
            if constexpr (std::endian::native == std::endian::little) return i + size_t(__builtin_ctzll(x ^ y)) / 8;
            break;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

size_t StreamTemplates::template_for(std::string_view value, size_t length) {
    const std::string_view message = value.substr(0, length);
    if (last_ < templates_.size() && std::string_view(templates_[last_]).starts_with(message)) return last_;
    const auto found = by_message_.find(message);
    if (found != by_message_.end()) return last_ = found->second;
    if (templates_.size() < kMaxTemplates) {
        const std::string& added = templates_.emplace_back(value);
        bytes_held_ += added.size();
        by_message_.emplace(std::string_view(added).substr(0, length), uint32_t(templates_.size() - 1));
        return last_ = templates_.size() - 1;
    }
    return kMaxTemplates;
}

bool StreamTemplates::encode(std::string_view value, std::string& out) {
    const size_t length = columnar::ipc::StreamReader::first_message_length(value);
    if (length == 0 || length == value.size()) return false;
    const size_t number = template_for(value, length);
    if (number == kMaxTemplates) return false;
    const std::string& base = templates_[number];
    const size_t n = value.size();
    const size_t common = std::min(n, base.size());
    // Written straight into `out`; given up once the delta would be as long
    // as the value.
    out.resize(n + 2 * kVarintPairBytes);
    char* const begin = out.data();
    char* w = put_varint(put_varint(begin, number), n);
    size_t p = 0;
    while (p < n) {
        const size_t copy = p < common ? same_bytes(value.data() + p, base.data() + p, common - p) : 0;
        w = put_varint(w, copy);
        p += copy;
        if (p == n) break;
        // The literal run ends where a copy worth its varints starts.
        size_t q = p + 1;
        while (q < n && !(q + kMinCopy <= common && std::memcmp(value.data() + q, base.data() + q, kMinCopy) == 0)) {
            ++q;
        }
        if (size_t(w - begin) + kVarintPairBytes + (q - p) >= n) return false;
        w = put_varint(w, q - p);
        std::memcpy(w, value.data() + p, q - p);
        w += q - p;
        p = q;
    }
    if (size_t(w - begin) >= n) return false;
    out.resize(size_t(w - begin));
    return true;
}

size_t StreamTemplates::value_size(std::string_view delta) {
    uint64_t number = 0;
    uint64_t size = 0;
    get_varint(get_varint(delta.data(), number), size);
    return size;
}

void StreamTemplates::decode(std::string_view delta, std::string& out) const {
    uint64_t number = 0;
    uint64_t n = 0;
    const char* in = get_varint(get_varint(delta.data(), number), n);
    const char* const base = templates_[number].data();
    out.resize(n);
    char* const value = out.data();
    size_t p = 0;
    while (p < n) {
        uint64_t run = 0;
        in = get_varint(in, run);
        std::memcpy(value + p, base + p, run);
        p += run;
        if (p == n) break;
        in = get_varint(in, run);
        std::memcpy(value + p, in, run);
        in += run;
        p += run;
    }
}

}  // namespace vyk
