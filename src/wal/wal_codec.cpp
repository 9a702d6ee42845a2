/*
 * Turns WalRecords into the little-endian payloads of the table in wal_codec.hpp and back, and
 * wraps a payload in a frame with optional notes and a trailing CRC-32. Encoding sizes a buffer
 * with wal_payload_size, then PayloadWriter fills it with no bounds checks, so the two must agree
 * byte for byte. Decoding runs read_record over a PayloadReader whose first error sticks, so
 * callers check ok() once at the end. decode_wal_frame_payload then judges the bytes the record
 * left over to tell a checksummed frame, an earlier build's frame and a damaged one apart.
 */
#include "wal/wal_codec.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/overloaded.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"
#include "util/utf8.hpp"

namespace vyk {

namespace {

constexpr size_t kIndexSize = 4;
constexpr size_t kU64Size = 8;
// Upper bound, in bytes, on what read_rows reserves ahead of the rows it has actually read.
constexpr size_t kMaxReservationAhead = size_t{1} << 20;

// Every string field costs its u64 length plus its bytes: a 3-byte key takes 11.
constexpr size_t field_size(std::string_view bytes) { return kU64Size + bytes.size(); }

class PayloadWriter {
public:
    // Writes forward from out with no end pointer; the caller sizes the buffer with
    // wal_payload_size.
    explicit PayloadWriter(char* out) : out_(out) {}

    void u32(uint32_t value) {
        store_le(out_, value);
        out_ += sizeof value;
    }
    void u64(uint64_t value) {
        store_le(out_, value);
        out_ += sizeof value;
    }
    void field(std::string_view bytes) {
        u64(bytes.size());
        // An empty view may have no data pointer, which memcpy must not get.
        if (!bytes.empty()) std::memcpy(out_, bytes.data(), bytes.size());
        out_ += bytes.size();
    }

private:
    char* out_;
};

void write_payload(PayloadWriter& out, const WalRecord& record) {
    // The variant's index is the tag read_record switches on, so the order of the alternatives
    // fixes the numbers in the format.
    out.u32(static_cast<uint32_t>(record.index()));
    std::visit(Overloaded{
                   [&](const wal_record::Insert& r) {
                       out.field(r.table);
                       out.field(r.key);
                       out.field(r.value);
                       out.u64(r.ts);
                   },
                   [&](const wal_record::Delete& r) {
                       out.field(r.table);
                       out.field(r.key);
                       out.u64(r.ts);
                   },
                   [&](const wal_record::Checkpoint& r) { out.u64(r.sequence); },
                   [&](const wal_record::Commit& r) { out.u64(r.tx_id); },
                   [&](const wal_record::Rollback& r) { out.u64(r.tx_id); },
                   [&](const wal_record::Batch& r) {
                       out.field(r.table);
                       out.u64(r.rows.size());
                       for (const KvPair& row : r.rows) {
                           out.field(row.key);
                           out.field(row.value);
                       }
                       out.u64(r.ts);
                   },
               },
               record);
}

// Reads fields in order from the front of a payload. The first failure
// sticks: every later read answers an empty value and `error()` keeps the
// first description.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload) : rest_(payload) {}

    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }
    size_t remaining() const { return rest_.size(); }

    uint32_t u32() { return integer<uint32_t>(); }
    uint64_t u64() { return integer<uint64_t>(); }

    std::string field() {
        const uint64_t length = u64();
        if (!ok()) return {};
        // Checked before anything is allocated for it.
        if (length > rest_.size()) {
            cut_short();
            return {};
        }
        std::string bytes(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return bytes;
    }

    std::string table() {
        std::string name = field();
        // UTF-8 is checked only on a field that was read whole, so a short read keeps its own
        // error.
        if (ok() && !is_valid_utf8(name)) fail_with("table name is not valid UTF-8");
        return name;
    }

    void fail_with(std::string description) {
        if (!error_) error_ = std::move(description);
    }

private:
    template <class T>
    T integer() {
        // After a failure every read returns 0 without touching rest_, so the later fields of a
        // broken record stay zero.
        if (!ok()) return 0;
        if (rest_.size() < sizeof(T)) {
            cut_short();
            return 0;
        }
        const T value = load_le<T>(rest_.data());
        rest_.remove_prefix(sizeof(T));
        return value;
    }

    void cut_short() { fail_with("unexpected end of input"); }

    std::string_view rest_;
    std::optional<std::string> error_;
};

KvPairs read_rows(PayloadReader& in) {
    const uint64_t count = in.u64();
    KvPairs rows;
    if (!in.ok()) return rows;
    // Every row takes at least its two lengths, so the bytes present bound
    // the rows they can hold.
    const uint64_t present = in.remaining() / (2 * kU64Size);
    // Example: a count of 2^40 with 64 bytes left reserves only 4 rows; the 1 MiB cap binds when
    // many bytes are present.
    rows.reserve(std::min({count, present, uint64_t{kMaxReservationAhead / sizeof(KvPair)}}));
    // Each pass consumes at least 16 bytes or fails, so a huge count cannot loop long past the
    // data.
    for (uint64_t i = 0; i < count && in.ok(); ++i) {
        KvPair row;
        row.key = in.field();
        row.value = in.field();
        // A row cut short is dropped, not stored half filled.
        if (in.ok()) rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<WalRecord> read_record(PayloadReader& in) {
    const uint32_t index = in.u32();
    if (!in.ok()) return std::nullopt;
    switch (index) {
        // Each case reads all its fields even after a failure, since reads then return empties;
        // the caller checks ok() before using the record.
        case 0: {
            wal_record::Insert r;
            r.table = in.table();
            r.key = in.field();
            r.value = in.field();
            r.ts = in.u64();
            return r;
        }
        case 1: {
            wal_record::Delete r;
            r.table = in.table();
            r.key = in.field();
            r.ts = in.u64();
            return r;
        }
        case 2: return wal_record::Checkpoint{in.u64()};
        case 3: return wal_record::Commit{in.u64()};
        case 4: return wal_record::Rollback{in.u64()};
        case 5: {
            wal_record::Batch r;
            r.table = in.table();
            r.rows = read_rows(in);
            r.ts = in.u64();
            return r;
        }
        default:
            // Failing here means ok() is false whenever this returns nullopt, which the callers'
            // dereference relies on.
            in.fail_with("invalid variant index " + std::to_string(index) +
                         ", expected variant index 0 <= i < " + std::to_string(kWalRecordVariants));
            return std::nullopt;
    }
}

// True when the last four bytes of `bytes` are the CRC-32 of those before.
bool ends_with_its_checksum(std::string_view bytes) {
    if (bytes.size() < kWalChecksumSize) return false;
    const std::string_view covered = bytes.substr(0, bytes.size() - kWalChecksumSize);
    return load_le<uint32_t>(bytes.data() + covered.size()) == crc32_of(covered);
}

// A table name holding a NUL byte came from no call: every call names its
// table by a C string.
bool names_unnameable_table(const WalRecord& record) {
    const auto holds_nul = [](const std::string& table) { return table.find('\0') != std::string::npos; };
    // Only Insert, Delete and Batch name a table; the other kinds never count as unnameable.
    return std::visit(Overloaded{[&](const wal_record::Insert& r) { return holds_nul(r.table); },
                                 [&](const wal_record::Delete& r) { return holds_nul(r.table); },
                                 [&](const wal_record::Batch& r) { return holds_nul(r.table); },
                                 [](const auto&) { return false; }},
                      record);
}

}  // namespace

size_t wal_payload_size(const WalRecord& record) {
    return kIndexSize +
           std::visit(Overloaded{
                          [](const wal_record::Insert& r) {
                              // Example: table "t", key "k", value "vv" give 4 + 9 + 9 + 10 + 8 =
                              // 40, the header's 36 + 1 + 1 + 2.
                              return field_size(r.table) + field_size(r.key) + field_size(r.value) + kU64Size;
                          },
                          [](const wal_record::Delete& r) {
                              return field_size(r.table) + field_size(r.key) + kU64Size;
                          },
                          [](const wal_record::Checkpoint&) { return kU64Size; },
                          [](const wal_record::Commit&) { return kU64Size; },
                          [](const wal_record::Rollback&) { return kU64Size; },
                          [](const wal_record::Batch& r) {
                              // Table field, row count and ts, then each row: table "ab" with one
                              // row "k"/"v" gives 4 + 10 + 16 + 18 = 48.
                              size_t size = field_size(r.table) + kU64Size + kU64Size;
                              for (const KvPair& row : r.rows) size += field_size(row.key) + field_size(row.value);
                              return size;
                          },
                      },
                      record);
}

std::string encode_wal_record(const WalRecord& record) {
    // Not resize_and_overwrite: libstdc++ 12 gives a string grown from empty
    // to 16..30 bytes a length of 30.
    std::string payload(wal_payload_size(record), '\0');
    write_wal_payload(record, payload.data());
    return payload;
}

void write_wal_payload(const WalRecord& record, char* out) {
    PayloadWriter writer(out);
    write_payload(writer, record);
}

std::expected<WalRecord, WalDecodeError> decode_wal_record(std::string_view payload) {
    PayloadReader in(payload);
    std::optional<WalRecord> record = read_record(in);
    // Every path on which read_record returned nullopt has failed the reader, so *record below is
    // reached only when a record was produced.
    if (!in.ok()) return std::unexpected(WalDecodeError{*in.error()});
    return std::move(*record);
}

size_t wal_frame_payload_size(const WalRecord& record, size_t notes_size) {
    return wal_payload_size(record) + notes_size + kWalChecksumSize;
}

void write_wal_frame_payload(const WalRecord& record, std::string_view notes, char* out) {
    const size_t fields = wal_payload_size(record);
    write_wal_payload(record, out);
    if (!notes.empty()) std::memcpy(out + fields, notes.data(), notes.size());
    // The checksum covers fields and notes: a Checkpoint with 5 bytes of notes stores its CRC at
    // bytes 17 to 20 of a 21-byte payload.
    const size_t covered = fields + notes.size();
    store_le(out + covered, crc32_of(std::string_view(out, covered)));
}

std::expected<WalFramePayload, WalDecodeError> decode_wal_frame_payload(std::string_view payload) {
    PayloadReader in(payload);
    std::optional<WalRecord> record = read_record(in);
    if (!in.ok()) return std::unexpected(WalDecodeError{*in.error()});
    // Checked only after a clean decode, so a short or invalid record reports its own error first.
    if (names_unnameable_table(*record))
        return std::unexpected(WalDecodeError{"table name holds a NUL byte, which no call can name"});
    // The bytes the record's fields did not consume: notes and checksum, or nothing.
    const std::string_view after_fields = payload.substr(payload.size() - in.remaining());
    const bool checkpoint = std::holds_alternative<wal_record::Checkpoint>(*record);
    if (after_fields.empty()) {
        // What a power loss leaves of a frame whose length kept its low bytes.
        if (std::all_of(payload.begin(), payload.end(), [](char c) { return c == 0; }))
            return std::unexpected(WalDecodeError{"a payload of zeros without a checksum"});
        return WalFramePayload{std::move(*record), {}, false};
    }
    // A non-Checkpoint must carry exactly the four checksum bytes; for a Checkpoint, anything
    // before them is notes. With 5 bytes of notes, 9 bytes follow its fields and the notes are the
    // first 5.
    if (ends_with_its_checksum(payload) && (checkpoint || after_fields.size() == kWalChecksumSize))
        return WalFramePayload{std::move(*record), after_fields.substr(0, after_fields.size() - kWalChecksumSize),
                               true};
    // An earlier build's Checkpoint: its CRC covers only the bytes after its fields, and that
    // whole trailing run, checksum included, comes back as the notes, unchecksummed.
    if (checkpoint && ends_with_its_checksum(after_fields))
        return WalFramePayload{std::move(*record), after_fields, false};
    // Any other trailer, such as 1 to 3 stray bytes after an Insert, is damage.
    return std::unexpected(WalDecodeError{"checksum mismatch"});
}

}  // namespace vyk
