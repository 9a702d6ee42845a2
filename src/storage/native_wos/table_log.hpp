// The table log (extension "wal"): checksummed records of the entries that
// a table store flushed since its last compaction, back to back from offset
// 0, with no header and no trailer.
//
// One record (integers unsigned little-endian):
//   u32 key length k, k key bytes,
//   u32 value length v, v value bytes,
//   u8  kind: 0 a value, 1 a deletion marker (written with v = 0), 2 the
//       name of the table the log belongs to (the key; written with v = 0),
//   u32 CRC-32 of the k + v + 9 bytes before it, taken with the kind byte
//       normalised: 0 and 2 as they are, any other as 1
// A record of a kind other than 0 and 2 reads as a deletion marker, whatever
// value bytes it carries. A store writes its table's name record first into
// a new or emptied log; a log written before name records existed has none
// until its store appends one (table_store.hpp).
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
// The record naming `table` as the owner of the log.
std::string encode_table_name_record(std::string_view table);

struct LogRecord {
    std::string key;    // the table's name in a name record
    SharedBytes value;  // null for a deletion marker and a name record
    bool names_table = false;
};

// True for the errors of a damaged log (a record cut short or failing its
// checksum), as opposed to a failing device.
bool is_log_damage(const EngineError& error);
// True for a record failing its checksum alone.
bool is_log_checksum_mismatch(const EngineError& error);

// Whether a whole record that passes its checksum starts anywhere in
// `log` after byte `offset` and ends by byte `size`. Used at open to tell
// a torn tail (nothing intact after the damage) from a damaged middle.
Result<bool> holds_record_after(const File& log, uint64_t offset, uint64_t size);

// Whether the bytes of `log` from `offset` to `size`, which read as a
// record cut short, are rather one whole record with a damaged length
// field: setting the key or the value length to what the bytes imply makes
// it intact. A torn append never leaves that.
Result<bool> is_record_with_damaged_length(const File& log, uint64_t offset, uint64_t size);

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
