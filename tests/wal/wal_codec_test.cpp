// The binary payload of log records: exact bytes, round trips, and the
// decoder's refusals of damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wal/wal_codec.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

// Writes the least significant byte first. The cast keeps only the low byte of each shift: 0x0102
// gives 02 01 followed by six zero bytes.
std::string u64_le(uint64_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// One record of each variant, with bytes that a text codec would mangle.
std::vector<WalRecord> sample_records() {
    // The s suffix keeps embedded NUL bytes. The records include a non-ASCII UTF-8 table, a key
    // with 0x00 and 0xff, 300 bytes of 0x80, the largest timestamp, an empty batch, and rows with
    // an empty value or key.
    return {
        wal_record::Insert{"t", "k", "v", 0},
        wal_record::Insert{"tåble", "\x00\xff"s, std::string(300, '\x80'), ~uint64_t{0}},
        wal_record::Delete{"orders", "key\x00"s, 7},
        wal_record::Checkpoint{1ull << 40},
        wal_record::Commit{9},
        wal_record::Rollback{10},
        wal_record::Batch{"t", {}, 0},
        wal_record::Batch{"t", {{"\x01", "\x02"}, {"\x03", ""}, {"", "empty key"}}, 3},
    };
}

TEST(WalCodecTest, InsertFrameIsFortyThreeBytes) {
    const std::string payload = encode_wal_record(wal_record::Insert{"t", "k", "v", 0});
    // The payload has no length prefix of its own. 0x27 = 39 is prepended by hand: a 4-byte
    // variant index, three fields of an 8-byte length plus one byte each, and an 8-byte timestamp.
    // That is 4 + 27 + 8 = 39.
    const std::string frame = "\x27\x00\x00\x00"s + payload;
    EXPECT_EQ(frame, "\x27\x00\x00\x00"
                     "\x00\x00\x00\x00"
                     "\x01\x00\x00\x00\x00\x00\x00\x00t"
                     "\x01\x00\x00\x00\x00\x00\x00\x00k"
                     "\x01\x00\x00\x00\x00\x00\x00\x00v"
                     "\x00\x00\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(frame.size(), 43u);
}

TEST(WalCodecTest, ExactPayloadBytes) {
    struct Case {
        WalRecord record;
        std::string payload;
    };
    // Each payload starts with a 4-byte little-endian variant index: Insert 0, Delete 1,
    // Checkpoint 2, Commit 3, Rollback 4, Batch 5. A Batch holds its table, then an 8-byte row
    // count, then a length and bytes for each key and value, then its timestamp.
    const Case cases[] = {
        {wal_record::Commit{9}, "\x03\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00"s},
        {wal_record::Rollback{0x0102}, "\x04\x00\x00\x00"s + u64_le(0x0102)},
        {wal_record::Checkpoint{5}, "\x02\x00\x00\x00"s + u64_le(5)},
        {wal_record::Delete{"t", "k", 2}, "\x01\x00\x00\x00"s + u64_le(1) + "t" + u64_le(1) + "k" + u64_le(2)},
        {wal_record::Batch{"t", {}, 0}, "\x05\x00\x00\x00"s + u64_le(1) + "t" + u64_le(0) + u64_le(0)},
        {wal_record::Batch{"t", {{"k", "v"}}, 0},
         "\x05\x00\x00\x00"s + u64_le(1) + "t" + u64_le(1) + u64_le(1) + "k" + u64_le(1) + "v" + u64_le(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_wal_record(c.record), c.payload) << "variant " << c.record.index();
        // wal_payload_size must predict the encoded length without encoding.
        EXPECT_EQ(wal_payload_size(c.record), c.payload.size());
    }
    // An empty batch is 4 + 8 + 1 + 8 + 8 = 29 bytes. One row of two single bytes adds 2 × (8 +
    // 1), giving 47.
    EXPECT_EQ(encode_wal_record(wal_record::Batch{"t", {}, 0}).size(), 29u);
    EXPECT_EQ(encode_wal_record(wal_record::Batch{"t", {{"k", "v"}}, 0}).size(), 47u);
}

TEST(WalCodecTest, EveryRecordDecodesBackAndIgnoresTrailingBytes) {
    for (const WalRecord& record : sample_records()) {
        const std::string payload = encode_wal_record(record);
        EXPECT_EQ(payload.size(), wal_payload_size(record));
        auto decoded = decode_wal_record(payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(*decoded, record);
        // Decoding stops at the end of the record's fields, so bytes after them are ignored.
        EXPECT_EQ(decode_wal_record(payload + "\x05trailing"s), record);
    }
}

TEST(WalCodecTest, EveryCutPayloadIsRefused) {
    for (const WalRecord& record : sample_records()) {
        const std::string payload = encode_wal_record(record);
        // Every strictly shorter prefix, including the empty one, must fail the same way. No
        // prefix may decode as a shorter valid record.
        for (size_t size = 0; size < payload.size(); ++size) {
            auto decoded = decode_wal_record(payload.substr(0, size));
            ASSERT_FALSE(decoded.has_value()) << "variant " << record.index() << " cut to " << size;
            EXPECT_EQ(decoded.error().description, "unexpected end of input");
        }
    }
}

TEST(WalCodecTest, DamagedPayloadsAreRefused) {
    struct Case {
        const char* name;
        std::string payload;
        std::string description;
    };
    const Case cases[] = {
        {"variant index 6", "\x06\x00\x00\x00"s + u64_le(0), "invalid variant index 6, expected variant index 0 <= i < 6"},
        {"variant index 2^32-1", "\xff\xff\xff\xff"s, "invalid variant index 4294967295, expected variant index 0 <= i < 6"},
        {"table not UTF-8", "\x01\x00\x00\x00"s + u64_le(1) + "\xff" + u64_le(0) + u64_le(0),
         "table name is not valid UTF-8"},
        {"batch table not UTF-8", "\x05\x00\x00\x00"s + u64_le(2) + "\xc3\x28" + u64_le(0) + u64_le(0),
         "table name is not valid UTF-8"},
        {"length beyond the payload", "\x00\x00\x00\x00"s + u64_le(~uint64_t{0}) + "t", "unexpected end of input"},
        {"row count beyond the payload", "\x05\x00\x00\x00"s + u64_le(1) + "t" + u64_le(uint64_t{1} << 60) +
                                             u64_le(1) + "k" + u64_le(1) + "v",
         "unexpected end of input"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_wal_record(c.payload);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error().description, c.description) << c.name;
    }
}

}  // namespace
}  // namespace vyk
