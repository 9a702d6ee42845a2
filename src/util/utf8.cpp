/*
 * Walks the bytes one UTF-8 sequence at a time through next_sequence, which classifies each as
 * valid or as an ill-formed maximal subpart. Validation stops at the first bad one, error
 * reporting turns it into a message with its offset, and lossy decoding copies valid sequences and
 * puts U+FFFD in place of each bad one.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace vyk {

namespace {

struct Sequence {
    size_t length;  // bytes taken: the whole sequence, or its maximal subpart
    bool valid;
    bool cut = false;  // invalid only because the bytes end inside it
};

// Expects p < end. Lead bytes C0, C1 and F5 to FF, and lone continuation bytes, fail at once with
// length 1.
Sequence next_sequence(const uint8_t* p, const uint8_t* end) {
    const uint8_t c = *p;
    if (c < 0x80) return {1, true};
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong three-byte forms
        if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong four-byte forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    const size_t available = static_cast<size_t>(end - p);
    // Only the lead byte remains, so the sequence is cut: E2 alone gives {1, false, true}.
    if (available < 2) return {1, false, true};
    // A second byte outside [lo, hi] ends the subpart at the lead: "\xE2\x41" gives length 1, not
    // cut.
    if (p[1] < lo || p[1] > hi) return {1, false};
    for (size_t i = 2; i < len; ++i) {
        // Traced on "\xE2\x82": i = 2 equals available, so {2, false, true}; "\xE2\x82\x41"
        // instead fails the continuation check just below with {2, false}.
        if (i >= available) return {i, false, true};
        if ((p[i] & 0xC0) != 0x80) return {i, false};
    }
    return {len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const Sequence seq = next_sequence(p, end);
        if (!seq.valid) return false;
        p += seq.length;
    }
    return true;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = begin + bytes.size();
    for (const auto* p = begin; p < end;) {
        const Sequence seq = next_sequence(p, end);
        if (!seq.valid) {
            const size_t index = static_cast<size_t>(p - begin);
            if (seq.cut) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
            return "invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " +
                   std::to_string(index);
        }
        p += seq.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // Only a first size: each replaced byte grows to three, so the string may still reallocate.
    out.reserve(bytes.size());
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    while (p < end) {
        const Sequence seq = next_sequence(p, end);
        if (seq.valid) {
            out.append(bytes.data() + (p - begin), seq.length);
        } else {
            out.append(kReplacement);
        }
        p += seq.length;
    }
    return out;
}

}  // namespace vyk
