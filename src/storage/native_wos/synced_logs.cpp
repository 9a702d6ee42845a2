/*
 * Encodes and decodes the per-log synced lengths. The encoder writes the map in its ByteLess
 * order, appends the exact-lengths mark only when no entry is stale, and finishes with a CRC over
 * everything. decode_synced_logs turns any rejection into an empty map; a record lacking the mark
 * decodes with every length flagged stale.
 */
#include "storage/native_wos/synced_logs.hpp"

#include <algorithm>
#include <optional>

#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk {

namespace {

constexpr uint8_t kExactLengths = 1;

// Takes little-endian integers and byte runs off the front of `bytes`.
class Taker {
public:
    explicit Taker(std::string_view bytes) : rest_(bytes) {}

    template <class T>
    std::optional<T> integer() {
        if (rest_.size() < sizeof(T)) return std::nullopt;
        const T value = load_le<T>(rest_);
        rest_.remove_prefix(sizeof(T));
        return value;
    }

    std::optional<std::string_view> bytes(uint64_t n) {
        // `n` is compared while still 64-bit, so a huge length fails instead of being truncated by
        // the cast.
        if (rest_.size() < n) return std::nullopt;
        const std::string_view taken = rest_.substr(0, static_cast<size_t>(n));
        rest_.remove_prefix(static_cast<size_t>(n));
        return taken;
    }

    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::optional<SyncedLogs> decode_exactly(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    // The stored CRC covers every byte before the last four.
    if (crc32_of(body) != load_le<uint32_t>(bytes.substr(body.size()))) return std::nullopt;
    Taker in(body);
    const std::optional<uint32_t> count = in.integer<uint32_t>();
    if (!count) return std::nullopt;
    SyncedLogs logs;
    for (uint32_t i = 0; i < *count; ++i) {
        const std::optional<uint32_t> name_size = in.integer<uint32_t>();
        if (!name_size) return std::nullopt;
        const std::optional<std::string_view> name = in.bytes(*name_size);
        const std::optional<uint64_t> length = in.integer<uint64_t>();
        const std::optional<uint32_t> checksum = in.integer<uint32_t>();
        if (!name || !length || !checksum) return std::nullopt;
        if (name->empty() || name->find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return std::nullopt;
        // A name seen twice makes emplace() report no insertion, which rejects the whole record.
        if (!logs.emplace(std::string(*name), SyncedLength{*length, *checksum}).second) return std::nullopt;
    }
    // No mark means an earlier build wrote this, so every length may be stale.
    if (in.empty()) {
        for (auto& [name, synced] : logs) synced.may_be_stale = true;
        return logs;
    }
    // Only a single byte 1 may follow the entries; a different mark or any extra byte rejects the
    // record.
    if (in.integer<uint8_t>() != kExactLengths || !in.empty()) return std::nullopt;
    return logs;
}

}  // namespace

std::string encode_synced_logs(const SyncedLogs& logs) {
    std::string out;
    // An empty map encodes as zero bytes, which the decoder rejects as too short and so returns an
    // empty map again.
    if (logs.empty()) return out;
    append_le<uint32_t>(out, static_cast<uint32_t>(logs.size()));
    for (const auto& [name, synced] : logs) {
        append_le<uint32_t>(out, static_cast<uint32_t>(name.size()));
        out += name;
        append_le<uint64_t>(out, synced.length);
        append_le<uint32_t>(out, synced.last_checksum);
    }
    const bool exact = std::none_of(logs.begin(), logs.end(), [](const auto& log) { return log.second.may_be_stale; });
    // One stale entry drops the mark, so on reading back every entry comes back stale.
    if (exact) out += static_cast<char>(kExactLengths);
    append_le<uint32_t>(out, crc32_of(out));
    return out;
}

SyncedLogs decode_synced_logs(std::string_view bytes) { return decode_exactly(bytes).value_or(SyncedLogs{}); }

}  // namespace vyk
