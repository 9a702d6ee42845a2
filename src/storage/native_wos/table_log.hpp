// The table log (extension "wal"): checksummed records of the entries that
// a table store flushed since its last compaction, back to back from offset
// 0, with no header and no trailer.
//
// One record (integers unsigned little-endian):
//   u32 key length k, k key bytes,
//   u32 value length v, v value bytes,
//   u8  deleted: 0 a value, 1 a deletion marker (written with v = 0),
//   u32 CRC-32 of the k + v + 9 bytes before it, taken with the deleted
//       byte normalised to 0 or 1
// A record whose deleted byte is not 0 reads as a deletion marker, whatever
// value bytes it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/bytes.hpp"
#include "util/file.hpp"

namespace vyk {

inline constexpr std::string_view kLogChecksumMismatch = "WAL record CRC32 mismatch";

// The bytes a record of a k-byte key and a v-byte value takes: k + v + 13.
inline size_t log_record_size(size_t key_size, size_t value_size) { return key_size + value_size + 13; }

// Writes the record of `key` holding `value`, or of a deletion marker when
// `value` is absent, into the log_record_size bytes at `out`.
void write_log_record(char* out, std::string_view key, std::optional<std::string_view> value);
std::string encode_log_record(std::string_view key, std::optional<std::string_view> value);

struct LogRecord {
    std::string key;
    SharedBytes value;  // null for a deletion marker
};

// True for the errors of a damaged log (a record cut short or failing its
// checksum), as opposed to a failing device.
bool is_log_damage(const EngineError& error);

// Reads a table log record by record from the start.
class TableLogReader {
public:
    static constexpr size_t kBufferSize = 8192;

    TableLogReader(const File& log, uint64_t size) : size_(size), reader_(log, 0, kBufferSize) {}

    // The next record, or none at the end of the log. Fails with `Io`:
    // kUnexpectedEof when the log ends inside a record (a length that claims
    // more than the rest of the log counts as such), kLogChecksumMismatch,
    // or the device's error.
    Result<std::optional<LogRecord>> next();

    // The end of the last record read whole and intact.
    uint64_t good_end() const { return good_end_; }

private:
    Result<uint32_t> read_length();

    uint64_t size_;
    BufferedReader reader_;
    uint64_t good_end_ = 0;
};

}  // namespace vyk
