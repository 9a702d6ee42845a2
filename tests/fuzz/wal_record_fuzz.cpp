// Feeds arbitrary bytes to the log record decoder. Whatever it accepts must
// encode back to exactly the bytes it read (a prefix of the input, since
// trailing bytes are ignored), decode again to the same record, and render
// as JSON that an independent parser accepts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    return 0;
}
