/*
 * Walks the log's frames in order, handing each sound one to the visitor, and stops at the first
 * damaged one; the offset where the sound frames end is returned for the caller to cut at. Only
 * when the very first frame is damaged is it looked at again, to decide whether it was the synced
 * Checkpoint, which turns the damage into an error instead of an end.
 */
#include "wal/wal_reader.hpp"

#include "util/little_endian.hpp"
#include "wal/wal_codec.hpp"

namespace vyk {

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
// The Checkpoint's variant index in WalRecord, the first u32 of its payload, which therefore sits
// at file bytes 4 to 7.
constexpr uint32_t kCheckpointIndex = 2;

// Whether the damaged first frame is the log's Checkpoint. `payload` is its
// payload when it was read whole, else empty.
Result<bool> is_checkpoint(const File& file, uint64_t size, std::string payload) {
    // A file shorter than 8 bytes cannot hold the index, so nothing shows the frame was a
    // Checkpoint.
    if (size < kWalFrameHeader + sizeof kCheckpointIndex) return false;
    char index[sizeof kCheckpointIndex];
    VYK_TRY(file.read_exact_at(kWalFrameHeader, index, sizeof index));
    if (load_le<uint32_t>(index) == kCheckpointIndex) return true;
    if (payload.size() < sizeof kCheckpointIndex) return false;
    // Rewriting only the index and decoding again tells damage to the index alone from other
    // damage: if the rest still passes every check, the frame was a Checkpoint.
    store_le(payload.data(), kCheckpointIndex);
    return decode_wal_frame_payload(payload).has_value();
}

}  // namespace

Result<uint64_t> read_wal_frames(const File& file, const std::string& path, const WalFrameVisitor& visit) {
    VYK_ASSIGN(const uint64_t size, file.size());
    BufferedReader reader(file, 0, kReadBuffer);
    std::string payload;
    std::string damage;
    uint64_t end = 0;
    bool checksummed_before = false;
    while (end < size) {
        payload.clear();
        char header[kWalFrameHeader];
        if (size - end < sizeof header) {
            damage = "a partial frame length";
            break;
        }
        VYK_TRY(reader.read_exact(header, sizeof header));
        const uint32_t length = load_le<uint32_t>(header);
        // size - end is at least 4 here, so this cannot wrap, and the payload is never sized
        // beyond the bytes the file holds. Example: in a 10-byte file, a sound 6-byte frame is
        // followed by a length of 100 against 0 bytes left, so 6 is returned.
        if (length > size - end - sizeof header) {
            damage = "a frame length past the end of the file";
            break;
        }
        payload.resize(length);
        VYK_TRY(reader.read_exact(payload.data(), length));
        auto decoded = decode_wal_frame_payload(payload);
        if (!decoded || (checksummed_before && !decoded->checksummed)) {
            damage = decoded ? "a frame without a checksum after a checksummed one" : decoded.error().description;
            break;
        }
        checksummed_before = checksummed_before || decoded->checksummed;
        VYK_TRY(visit(decoded->record, decoded->notes));
        end += sizeof header + length;
    }
    // No sound frame was read, so the first frame is the damaged one; `payload` is empty unless
    // that frame was read whole.
    if (end == 0 && size > 0) {
        VYK_ASSIGN(const bool checkpoint, is_checkpoint(file, size, std::move(payload)));
        if (checkpoint)
            return fail(err::Wal{path + ": the Checkpoint at byte 0, which was synced, is damaged (" + damage + ")"});
    }
    return end;
}

}  // namespace vyk
