#include "storage/native_wos/table_log.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk {

namespace {

constexpr char kValue = 0;
constexpr char kDeleted = 1;
// The byte of an earlier build's name record, which its checksum covers as
// it is (see the header).
constexpr char kTableName = 2;

enum class Checked { Fails, Entry, TableName };

// What a record whose bytes before its deleted byte have the CRC `body_crc`
// is, given that byte and its stored checksum: an entry when the checksum
// holds as the format takes it, else an earlier build's name record when it
// holds as such.
Checked check_record(uint32_t body_crc, char deleted, uint32_t stored) {
    const char normalised = deleted == kValue ? kValue : kDeleted;
    if (crc32_update(body_crc, std::string_view(&normalised, 1)) == stored) return Checked::Entry;
    if (deleted == kTableName && crc32_update(body_crc, std::string_view(&deleted, 1)) == stored)
        return Checked::TableName;
    return Checked::Fails;
}

// Whether a whole record passing its checksum starts at `at` in `bytes`.
bool intact_record_at(std::string_view bytes, size_t at) {
    const size_t rest = bytes.size() - at;
    if (rest < log_record_size(0, 0)) return false;
    const uint32_t key_size = load_le<uint32_t>(bytes.substr(at, 4));
    if (key_size > rest - log_record_size(0, 0)) return false;
    const uint32_t value_size = load_le<uint32_t>(bytes.substr(at + 4 + key_size, 4));
    if (value_size > rest - log_record_size(key_size, 0)) return false;
    const size_t body = 8 + size_t{key_size} + value_size;
    const uint32_t stored = load_le<uint32_t>(bytes.substr(at + body + 1, 4));
    return check_record(crc32_of(bytes.substr(at, body)), bytes[at + body], stored) != Checked::Fails;
}

}  // namespace

void write_log_record(char* out, std::string_view key, std::optional<std::string_view> value) {
    const std::string_view bytes = value.value_or(std::string_view());
    char* at = out;
    store_le<uint32_t>(at, static_cast<uint32_t>(key.size()));
    at = std::copy(key.begin(), key.end(), at + 4);
    store_le<uint32_t>(at, static_cast<uint32_t>(bytes.size()));
    at = std::copy(bytes.begin(), bytes.end(), at + 4);
    *at++ = value ? kValue : kDeleted;
    store_le<uint32_t>(at, crc32_of(std::string_view(out, static_cast<size_t>(at - out))));
}

std::string encode_log_record(std::string_view key, std::optional<std::string_view> value) {
    std::string out(log_record_size(key.size(), value ? value->size() : 0), '\0');
    write_log_record(out.data(), key, value);
    return out;
}

bool is_log_damage(const EngineError& error) {
    if (is_unexpected_eof(error)) return true;
    const auto* io = error.as<err::Io>();
    return io != nullptr && io->source.code == 0 && io->source.message == kLogChecksumMismatch;
}

namespace {

// Whether the bytes of `log` from `offset` to `size`, which read as a
// record cut short, are rather one whole record with a damaged length
// field: setting the key or the value length to what the bytes imply makes
// it intact.
Result<bool> is_record_with_damaged_length(const File& log, uint64_t offset, uint64_t size) {
    if (size - offset < log_record_size(0, 0)) return false;
    VYK_ASSIGN(std::string record, log.read_at(offset, static_cast<size_t>(size - offset)));
    const size_t payload = record.size() - log_record_size(0, 0);  // the key and value bytes
    auto intact_with_length_at = [&](size_t at, size_t length) {
        if (length > UINT32_MAX) return false;
        const std::string stored = record.substr(at, 4);
        store_le<uint32_t>(record.data() + at, static_cast<uint32_t>(length));
        const bool intact = intact_record_at(record, 0);
        record.replace(at, 4, stored);
        return intact;
    };
    // The key length damaged: the value length stands where a key of the
    // right length would end it.
    for (size_t key_size = 0; key_size <= payload; ++key_size) {
        if (load_le<uint32_t>(std::string_view(record).substr(4 + key_size, 4)) == payload - key_size &&
            intact_with_length_at(0, key_size))
            return true;
    }
    // The value length damaged.
    const uint32_t key_size = load_le<uint32_t>(std::string_view(record).substr(0, 4));
    return key_size <= payload && intact_with_length_at(4 + key_size, payload - key_size);
}

// A record that one bit of its length fields, set right, would give: it
// takes `body` bytes before its deleted byte, and the bit is bit `bit` of
// its byte `byte` (offsets from the record's start).
struct LengthFix {
    uint64_t body;
    uint64_t byte;
    unsigned bit;
};

// The little-endian u32 at `offset` in `log`.
Result<uint32_t> u32_at(const File& log, uint64_t offset) {
    char bytes[4];
    VYK_TRY(log.read_exact_at(offset, bytes, sizeof bytes));
    return load_le<uint32_t>(std::string_view(bytes, sizeof bytes));
}

// Each record that flipping one bit of the key or the value length of the
// record at `at` gives, within the `rest` bytes from `at` on.
Result<std::vector<LengthFix>> one_bit_length_fixes(const File& log, uint64_t at, uint64_t rest) {
    std::vector<LengthFix> fixes;
    if (rest < log_record_size(0, 0)) return fixes;
    const uint64_t room = rest - log_record_size(0, 0);  // for the key and value bytes
    VYK_ASSIGN(const uint32_t key_size, u32_at(log, at));
    for (unsigned bit = 0; bit < 32; ++bit) {
        const uint64_t key = key_size ^ (uint32_t{1} << bit);
        if (key > room) continue;
        VYK_ASSIGN(const uint32_t value, u32_at(log, at + 4 + key));
        if (value <= room - key) fixes.push_back({8 + key + value, bit / 8, bit % 8});
    }
    if (key_size > room) return fixes;
    VYK_ASSIGN(const uint32_t value_size, u32_at(log, at + 4 + key_size));
    for (unsigned bit = 0; bit < 32; ++bit) {
        const uint64_t value = value_size ^ (uint32_t{1} << bit);
        if (value <= room - key_size) fixes.push_back({8 + key_size + value, 4 + key_size + bit / 8, bit % 8});
    }
    return fixes;
}

constexpr size_t kFixReadChunk = 1 << 20;

// Whether the record at `at` in `log` (of `size` bytes) is intact but for
// one bit of its length fields. One read of the log from `at` to the end
// of the longest candidate: the CRC of the log's bytes is carried along,
// and at each candidate's end it is corrected for the flipped bit
// (crc32_bit_flip) and checked against the stored checksum there.
Result<bool> intact_but_one_length_bit(const File& log, uint64_t size, uint64_t at) {
    VYK_ASSIGN(std::vector<LengthFix> fixes, one_bit_length_fixes(log, at, size - at));
    std::sort(fixes.begin(), fixes.end(), [](const LengthFix& a, const LengthFix& b) { return a.body < b.body; });
    uint32_t crc = 0;
    uint64_t read = 0;
    const uint64_t longest = fixes.empty() ? 0 : fixes.back().body;
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(kFixReadChunk, longest)), '\0');
    for (const LengthFix& fix : fixes) {
        while (read < fix.body) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), fix.body - read));
            VYK_TRY(log.read_exact_at(at + read, chunk.data(), n));
            crc = crc32_update(crc, std::string_view(chunk.data(), n));
            read += n;
        }
        char tail[5];
        VYK_TRY(log.read_exact_at(at + fix.body, tail, sizeof tail));
        const uint32_t fixed = crc ^ crc32_bit_flip(fix.body, fix.byte, fix.bit);
        if (check_record(fixed, tail[0], load_le<uint32_t>(std::string_view(tail + 1, 4))) != Checked::Fails)
            return true;
    }
    return false;
}

constexpr uint64_t kPageBytes = 4096;

// Whether a page starting (at a multiple of kPageBytes) within [from, to)
// reads as zeros to its end or to the end of the log: what a power loss
// leaves of a page that an unsynced append never got onto the disk.
Result<bool> holds_lost_page(const File& log, uint64_t from, uint64_t to, uint64_t size) {
    std::string page;
    for (uint64_t at = (from + kPageBytes - 1) / kPageBytes * kPageBytes; at < to; at += kPageBytes) {
        page.resize(static_cast<size_t>(std::min(kPageBytes, size - at)));
        VYK_TRY(log.read_exact_at(at, page.data(), page.size()));
        if (std::all_of(page.begin(), page.end(), [](char c) { return c == 0; })) return true;
    }
    return false;
}

constexpr size_t kZeroReadChunk = 1 << 16;

// Whether every byte of `log` from `from` to `size` is zero.
Result<bool> zeros_to_end(const File& log, uint64_t from, uint64_t size) {
    std::string chunk;
    for (uint64_t at = from; at < size; at += chunk.size()) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(kZeroReadChunk, size - at)));
        VYK_TRY(log.read_exact_at(at, chunk.data(), chunk.size()));
        if (!std::all_of(chunk.begin(), chunk.end(), [](char c) { return c == 0; })) return false;
    }
    return true;
}

// Whether the record at `at` starts inside a page lost to a power loss:
// every byte from it to the next page boundary, which lies before the end
// of the log, reads as zero.
Result<bool> starts_in_lost_page(const File& log, uint64_t at, uint64_t size) {
    const uint64_t boundary = (at / kPageBytes + 1) * kPageBytes;
    if (at % kPageBytes == 0 || boundary >= size) return false;
    return zeros_to_end(log, at, boundary);
}

enum class Followers {
    None,       // no intact record starts at the offset
    OneAppend,  // records in rising key order, then the end of the log, a
                // record cut short, or a record holding a lost page
    Others,     // anything else: the records of more than one append
};

// What follows a damaged record that ends at `end`.
Result<Followers> followers_at(const File& log, uint64_t end, uint64_t size) {
    TableLogReader reader(log, size, end);
    std::optional<std::string> previous;
    bool first = true;
    for (;; first = false) {
        const uint64_t start = reader.position();
        auto record = reader.next();
        if (!record) {
            if (!is_log_damage(record.error())) return fail(std::move(record).error());
            if (first) return Followers::None;
            if (is_unexpected_eof(record.error())) return Followers::OneAppend;
            VYK_ASSIGN(const bool lost, holds_lost_page(log, start, reader.position(), size));
            if (!lost) return Followers::Others;
            previous.reset();  // the lost key is unknown: the order starts afresh
            continue;
        }
        if (!*record) return first ? Followers::None : Followers::OneAppend;
        std::string& key = (*record)->key;
        if (previous && !ByteLess{}(*previous, key)) return Followers::Others;
        previous = std::move(key);
    }
}

}  // namespace

Result<LogDamage> classify_log_damage(const File& log, uint64_t size, uint64_t at, uint64_t end,
                                      const EngineError& error, TailDamage tail_damage) {
    const bool strict = tail_damage == TailDamage::FailOnChecksum;
    VYK_ASSIGN(const bool starts_lost, starts_in_lost_page(log, at, size));
    if (!starts_lost) {
        VYK_ASSIGN(const bool one_bit, intact_but_one_length_bit(log, size, at));
        if (one_bit) return LogDamage::DamagedLength;
    }
    if (is_unexpected_eof(error)) {
        if (!strict || starts_lost) return LogDamage::TornTail;
        VYK_ASSIGN(const bool damaged_length, is_record_with_damaged_length(log, at, size));
        return damaged_length ? LogDamage::DamagedLength : LogDamage::TornTail;
    }
    // Zeros from inside the record on to the end of the log are an append
    // whose last bytes never reached the disk, wherever they begin: its last
    // byte zero, and every byte after it.
    VYK_ASSIGN(const bool zeroed, zeros_to_end(log, end - 1, size));
    if (zeroed) return LogDamage::TornTail;
    VYK_ASSIGN(const bool lost_inside, holds_lost_page(log, at, end, size));
    const bool lost = lost_inside || starts_lost;
    VYK_ASSIGN(const Followers followers, followers_at(log, end, size));
    if (followers != Followers::None && !(lost && followers == Followers::OneAppend)) return LogDamage::DamagedMiddle;
    if (strict && !lost) return LogDamage::FailsChecksum;
    return LogDamage::TornTail;
}

Result<bool> synced_length_holds(const File& log, uint64_t size, const SyncedLength& synced) {
    if (synced.length < log_record_size(0, 0) || synced.length > size) return false;
    VYK_ASSIGN(const uint32_t checksum, u32_at(log, synced.length - 4));
    return checksum == synced.last_checksum;
}

Result<uint32_t> TableLogReader::read_length() {
    char bytes[4];
    VYK_TRY(reader_.read_exact(bytes, sizeof bytes));
    const uint32_t length = load_le<uint32_t>(std::string_view(bytes, sizeof bytes));
    // Checked before anything is allocated for it.
    if (length > size_ - reader_.position()) return fail(unexpected_eof());
    return length;
}

Result<std::optional<LogRecord>> TableLogReader::next() {
    if (reader_.position() >= size_) return std::nullopt;
    VYK_ASSIGN(const uint32_t key_size, read_length());
    VYK_ASSIGN(std::string key, reader_.read(key_size));
    VYK_ASSIGN(const uint32_t value_size, read_length());
    VYK_ASSIGN(std::string value, reader_.read(value_size));
    char tail[5];
    VYK_TRY(reader_.read_exact(tail, sizeof tail));
    const char deleted = tail[0];

    std::string lengths;
    append_le<uint32_t>(lengths, key_size);
    uint32_t crc = crc32_update(crc32_of(lengths), key);
    lengths.clear();
    append_le<uint32_t>(lengths, value_size);
    crc = crc32_update(crc32_update(crc, lengths), value);
    const uint32_t stored = load_le<uint32_t>(std::string_view(tail + 1, 4));
    const Checked checked = check_record(crc, deleted, stored);
    if (checked == Checked::Fails) return fail(err::Io{source::IoError::custom(std::string(kLogChecksumMismatch))});

    good_end_ = reader_.position();
    good_checksum_ = stored;
    SharedBytes kept = deleted == kValue ? std::make_shared<const std::string>(std::move(value)) : nullptr;
    return LogRecord{std::move(key), std::move(kept), checked == Checked::TableName};
}

}  // namespace vyk
