// The JSON form of log records, byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "wal/wal_record_json.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

// Each case pairs a record with its exact expected text, so any change to key order, spacing or
// number formatting fails here; keys and values are written as arrays of unsigned byte values,
// with [] for empty.
TEST(WalRecordJsonTest, EveryVariantInDeclarationOrder) {
    struct Case {
        WalRecord record;
        std::string json;
    };
    // The s suffix keeps the embedded NUL in the second key, and 0xff must come out as 255, not
    // -1.
    const Case cases[] = {
        {wal_record::Insert{"t", "k", "v", 0}, R"({"Insert":{"table":"t","key":[107],"value":[118],"ts":0}})"},
        {wal_record::Insert{"t", "k\x00\xff"s, "", 5}, R"({"Insert":{"table":"t","key":[107,0,255],"value":[],"ts":5}})"},
        {wal_record::Delete{"orders", "", ~uint64_t{0}},
         R"({"Delete":{"table":"orders","key":[],"ts":18446744073709551615}})"},
        {wal_record::Checkpoint{7}, R"({"Checkpoint":{"sequence":7}})"},
        {wal_record::Commit{9}, R"({"Commit":{"tx_id":9}})"},
        {wal_record::Rollback{10}, R"({"Rollback":{"tx_id":10}})"},
        {wal_record::Batch{"t", {{"\x01", "\x02"}, {"\x03", ""}}, 0},
         R"({"Batch":{"table":"t","rows":[[[1],[2]],[[3],[]]],"ts":0}})"},
        {wal_record::Batch{"t", {}, 0}, R"({"Batch":{"table":"t","rows":[],"ts":0}})"},
    };
    for (const Case& c : cases) {
        const std::string json = wal_record_json(c.record);
        EXPECT_EQ(json, c.json);
        // Checks that nlohmann accepts the text as valid JSON, beyond matching bytes.
        EXPECT_TRUE(nlohmann::json::accept(json)) << json;
    }
    // Counting the first case's text gives 57 bytes, which holds only if no whitespace is emitted.
    EXPECT_EQ(wal_record_json(wal_record::Insert{"t", "k", "v", 0}).size(), 57u);
}

TEST(WalRecordJsonTest, TableNamesAreEscaped) {
    const std::string table = "a\"b\\c\n\x01/é";
    const std::string json = wal_record_json(wal_record::Delete{table, "k", 0});
    // Quote, backslash, newline and the 0x01 control byte are escaped, while slash and the UTF-8 é
    // stay raw.
    EXPECT_EQ(json, R"({"Delete":{"table":"a\"b\\c\n\u0001/é","key":[107],"ts":0}})");
    // Parsing back must recover the original table name exactly.
    EXPECT_EQ(nlohmann::json::parse(json)["Delete"]["table"], table);
}

}  // namespace
}  // namespace vyk
