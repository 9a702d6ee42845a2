// Feeds arbitrary bytes to the log record decoder. Whatever it accepts must
// encode back to exactly the bytes it read (a prefix of the input, since
// trailing bytes are ignored), decode again to the same record, and render
// as JSON that an independent parser accepts. A Checkpoint's trailing bytes,
// its notes, go to the decoder of the synced table log lengths, with their
// checksum made to match so that the decoding past it is reached: whatever
// it takes encodes back to those bytes. The same bytes read as the payload
// of a frame of "wal.log": whatever the frame decoder accepts is the
// record's fields and its notes, framed again to exactly those bytes, with
// its checksum or, as an earlier build wrote it, without one.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/native_wos/synced_logs.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"
#include "wal/wal_codec.hpp"
#include "wal/wal_record_json.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    auto record = vyk::decode_wal_record(payload);
    if (!record) return 0;
    const std::string encoded = vyk::encode_wal_record(*record);
    check(encoded.size() == vyk::wal_payload_size(*record));
    check(payload.starts_with(encoded));
    auto again = vyk::decode_wal_record(encoded);
    check(again.has_value() && *again == *record);
    check(nlohmann::json::accept(vyk::wal_record_json(*record)));
    if (std::holds_alternative<vyk::wal_record::Checkpoint>(*record)) {
        std::string notes(payload.substr(encoded.size()));
        vyk::append_le<uint32_t>(notes, vyk::crc32_of(notes));
        const vyk::SyncedLogs logs = vyk::decode_synced_logs(notes);
        check(logs.empty() || vyk::encode_synced_logs(logs) == notes);
    }
    if (auto frame = vyk::decode_wal_frame_payload(payload)) {
        check(frame->record == *record);
        std::string framed(vyk::wal_frame_payload_size(*record, frame->notes.size()), '\0');
        vyk::write_wal_frame_payload(*record, frame->notes, framed.data());
        check(framed == payload || std::string(encoded).append(frame->notes) == payload);
    }
    return 0;
}
