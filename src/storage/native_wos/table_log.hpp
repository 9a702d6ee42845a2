// The table log (extension "wal"): checksummed records of the entries that
// a table store flushed since its last compaction, back to back from offset
// 0, with no header and no trailer.
//
// One record (integers unsigned little-endian):
//   u32 key length k, k key bytes,
//   u32 value length v, v value bytes,
//   u8  deleted: 0 a value, 1 a deletion marker (written with v = 0); any
//       non-zero byte reads as a deletion marker, whatever value bytes the
//       record carries,
//   u32 CRC-32 of the k + v + 9 bytes before it, taken with the deleted
//       byte normalised to 0 or 1.
// An earlier build began each log with a name record: byte 2, its checksum
// taken with the byte as 2, the key naming the table the log belongs to and
// v = 0. Such records are still read, as the log's owner (table_store.hpp),
// and no longer written.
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
    std::string key;    // the table's name in a name record
    SharedBytes value;  // null for a deletion marker and a name record
    bool names_table = false;
};

// True for the errors of a damaged log (a record cut short or failing its
// checksum), as opposed to a failing device.
bool is_log_damage(const EngineError& error);

// What a table store's open does with a damaged tail of its log: `Cut` it
// (the data tables'), or refuse any record failing its checksum that is not
// plainly torn, so that no acknowledged record is dropped quietly
// (`FailOnChecksum`, the catalogue's).
enum class TailDamage { Cut, FailOnChecksum };

// What a record that does not read makes of the log.
enum class LogDamage {
    TornTail,       // what a crash leaves: the records before it are the log
    DamagedMiddle,  // records of later appends follow the damage
    FailsChecksum,  // under FailOnChecksum: a whole record fails its checksum
    DamagedLength,  // a record whose length field is damaged
};

// Tells a torn tail from damage, for the record at `at` on which reading
// `log` (of `size` bytes) failed with `error` (one is_log_damage accepts),
// the reader standing at `end` after it. The next record is looked for only
// where the bad record's lengths say it ends, never inside it, so the cost
// is one read of the log from `at` on:
//   - a record that starts in a lost page (every byte from its start to
//     the next page boundary reads as zero, and the log goes on past it) is
//     an append that a power loss tore, whatever its bytes look like: cut
//     short, it is a torn tail, and whole, it counts as holding a lost page
//     (below);
//   - otherwise, a record whose key or value length has one bit flipped,
//     which no append leaves, is damage: one bit of its two length fields
//     set right gives an intact record (its checksum covers both fields). A
//     length made too large claims that the record ends past the end of
//     the log, one made too small that it ends inside it;
//   - otherwise, a record claiming to end past the end of the log is a torn
//     append, cut short; under FailOnChecksum it is damage when it is
//     rather one whole record whose key or value length was damaged
//     (setting it to what the bytes imply makes it intact);
//   - a whole record failing its checksum that reads as zeros from
//     anywhere inside it (its last byte at least) to the end of the log is a
//     torn tail under either rule: a power loss that kept the log's new size
//     but not its last bytes leaves that, whatever their alignment. (Other
//     damage to a last record whose checksum happens to end in a zero byte
//     reads so too: it is cut, its bytes kept, as a torn tail is.)
//   - any other whole record failing its checksum is a torn tail when no
//     intact record starts where it ends, and damage in the middle when one
//     does;
//     except that a lost page (a 4 KiB-aligned page of the bad record read
//     as zeros to the page's end or the log's, as a power loss leaves an
//     unsynced append) followed only by the rest of that same append (keys
//     rising, as a flush writes them, to the end of the log) is a torn tail
//     as well: a later append was never synced over it;
//   - under FailOnChecksum any other record failing its checksum is damage
//     unless it holds a lost page.
Result<LogDamage> classify_log_damage(const File& log, uint64_t size, uint64_t at, uint64_t end,
                                      const EngineError& error, TailDamage tail_damage);

// How far a table log is known to have been synced: its first `length`
// bytes, whose last record ends with the checksum `last_checksum`. Damage
// within them is no torn tail, whatever it looks like. The engine records
// these at its checkpoints (synced_logs.hpp), and a record stands for the
// log while the log holds that checksum there: one that does not (the log
// is shorter, missing, or holds other bytes there) has lost synced bytes,
// unless the record `may_be_stale`, as an earlier build's may (it emptied
// a log at a compaction after its checkpoint had recorded it), and then
// tells nothing.
struct SyncedLength {
    uint64_t length = 0;
    uint32_t last_checksum = 0;
    bool may_be_stale = false;
    friend bool operator==(const SyncedLength&, const SyncedLength&) = default;
};

// Whether `synced` stands for `log` of `size` bytes (see above).
Result<bool> synced_length_holds(const File& log, uint64_t size, const SyncedLength& synced);

// Reads a table log record by record from `offset` (a record's start).
class TableLogReader {
public:
    static constexpr size_t kBufferSize = 8192;

    TableLogReader(const File& log, uint64_t size, uint64_t offset = 0)
        : size_(size), reader_(log, offset, kBufferSize), good_end_(offset) {}

    // The next record, or none at the end of the log. Fails with `Io`:
    // kUnexpectedEof when the log ends inside a record (a length that claims
    // more than the rest of the log counts as such), kLogChecksumMismatch
    // (the reader then stands after the record, where the next would
    // start), or the device's error.
    Result<std::optional<LogRecord>> next();

    // The offset of the next byte to read.
    uint64_t position() const { return reader_.position(); }
    // The end of the last record read whole and intact, and that record's
    // checksum (0 before one).
    uint64_t good_end() const { return good_end_; }
    uint32_t good_checksum() const { return good_checksum_; }

private:
    Result<uint32_t> read_length();

    uint64_t size_;
    BufferedReader reader_;
    uint64_t good_end_;
    uint32_t good_checksum_ = 0;
};

}  // namespace vyk
