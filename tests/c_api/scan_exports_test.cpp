// The scan, count, flush, listing, timestamp and encryption exports, called
// as a host calls them. Entries are placed straight into the tiers.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "c_api/frame.hpp"
#include "c_api/results.hpp"
#include "crypto/encryption_config.hpp"
#include "support/bytes.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "vyk.h"

namespace vyk {
namespace {

using namespace vyk::testing;

// The count bounds the index walk. Key and value pointers borrow from the result, so they are
// copied into strings before the caller frees it.
KvPairs pairs_of(const ScanResult* result) {
    KvPairs out;
    for (size_t i = 0; i < vyk_scan_result_count(result); ++i) {
        const uint8_t *k, *v;
        size_t kl, vl;
        EXPECT_EQ(vyk_scan_result_key(result, i, &k, &kl), 0);
        EXPECT_EQ(vyk_scan_result_value(result, i, &v, &vl), 0);
        out.push_back({std::string(reinterpret_cast<const char*>(k), kl),
                       std::string(reinterpret_cast<const char*>(v), vl)});
    }
    return out;
}

// Each entry is built from its pointer and length rather than from a terminator.
std::vector<std::string> strings_of(const StringList* list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < vyk_string_list_count(list); ++i) {
        const char* s;
        size_t len;
        EXPECT_EQ(vyk_string_list_get(list, i, &s, &len), 0);
        out.emplace_back(s, len);
    }
    return out;
}

// Each test gets its own in-memory database, and entries are placed with put_in_store and
// put_in_tier instead of through the insert exports.
class ScanExportsTest : public ::testing::Test {
protected:
    DatabaseHandle* handle = vyk_open_in_memory();
    Database& db = *handle->db;

    ~ScanExportsTest() override { vyk_close(handle); }

    // The result is freed once its pairs are copied, so the returned pairs own their bytes.
    KvPairs scan(const char* table) {
        ScanResult* result = nullptr;
        EXPECT_EQ(vyk_scan(handle, table, &result), 0);
        KvPairs out = pairs_of(result);
        vyk_scan_result_free(result);
        return out;
    }
    // Ranges are taken only over table "t", with start and end passed as raw bytes.
    KvPairs range(std::string_view start, std::string_view end) {
        ScanResult* result = nullptr;
        EXPECT_EQ(vyk_range(handle, "t", u8(start), start.size(), u8(end), end.size(), &result), 0);
        KvPairs out = pairs_of(result);
        vyk_scan_result_free(result);
        return out;
    }
    // Returns a copy of the packed buffer and writes the entry count through count before the
    // result is freed.
    std::string packed(const char* table, uint64_t* count) {
        ZeroCopyResult* result = nullptr;
        EXPECT_EQ(vyk_scan_zero_copy(handle, table, &result), 0);
        const uint8_t* data;
        size_t len;
        EXPECT_EQ(vyk_zero_copy_result_data(result, &data, &len), 0);
        *count = vyk_zero_copy_result_count(result);
        std::string out(reinterpret_cast<const char*>(data), len);
        vyk_zero_copy_result_free(result);
        return out;
    }
    size_t count(const char* table) {
        // Starting at 99 makes a call that leaves n untouched visible.
        size_t n = 99;
        EXPECT_EQ(vyk_count(handle, table, &n), 0);
        return n;
    }
};

// scan unwraps the live-version encoding of b, drops the deleted c, and returns d under its base
// key. range returns every entry as stored, encodings included. range("b","c") yields only b, so
// the end is exclusive.
TEST_F(ScanExportsTest, ScanDecodesWhatRangeReturnsAsStored) {
    put_in_store(db, "t", "a", "1");
    put_in_tier(db, "t", "b", encode_live_version("2"));
    put_in_store(db, "t", "c", std::string(kDeletedVersion));
    const std::string versioned = encode_versioned_key("d", 4);
    put_in_tier(db, "t", versioned, encode_live_version("4"));

    EXPECT_EQ(scan("t"), (KvPairs{{"a", "1"}, {"b", "2"}, {"d", "4"}}));
    EXPECT_EQ(range("", "\xff"),
              (KvPairs{{"a", "1"}, {"b", encode_live_version("2")}, {"c", std::string(kDeletedVersion)}, {versioned, encode_live_version("4")}}));
    EXPECT_EQ(range("b", "c"), (KvPairs{{"b", encode_live_version("2")}}));
}

TEST_F(ScanExportsTest, RangeWithEmptyKeys) {
    put_in_store(db, "t", "", "empty key");
    put_in_store(db, "t", "z", "z");
    put_in_store(db, "t", "\xff", "ff");
    // An empty start and an empty end give nothing, while range("","\xff") includes the empty key
    // and "z" but not "\xff" itself.
    EXPECT_TRUE(range("", "").empty());
    EXPECT_EQ(range("", "\xff"), (KvPairs{{"", "empty key"}, {"z", "z"}}));
}

TEST_F(ScanExportsTest, EmptyResults) {
    ScanResult* result = nullptr;
    // An unknown table still yields a non-null, empty result. Index 0 then gives -4 and leaves len
    // at 7.
    ASSERT_EQ(vyk_scan(handle, "nothing", &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(vyk_scan_result_count(result), 0u);
    const uint8_t* ptr = nullptr;
    size_t len = 7;
    EXPECT_EQ(vyk_scan_result_key(result, 0, &ptr, &len), -4);
    EXPECT_EQ(len, 7u);
    vyk_scan_result_free(result);

    uint64_t n = 99;
    EXPECT_EQ(packed("nothing", &n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(count("nothing"), 0u);
}

// Each packed entry is a 4-byte little-endian key length, the key, a 4-byte little-endian value
// length and the value. "ab" with an empty value therefore takes 10 bytes.
TEST_F(ScanExportsTest, PackedBufferByteForByte) {
    put_in_tier(db, "one", "ab", "");
    uint64_t n = 0;
    EXPECT_EQ(packed("one", &n), bytes({2, 0, 0, 0, 0x61, 0x62, 0, 0, 0, 0}));
    EXPECT_EQ(n, 1u);

    put_in_store(db, "two", "", std::string(300, 'v'));
    put_in_tier(db, "two", "k", encode_live_version("x"));
    // 300 is 0x012C, hence the bytes 2C 01 00 00. The tier's live-version "x" is packed decoded,
    // and the empty key comes first.
    const std::string expected = bytes({0, 0, 0, 0, 0x2c, 0x01, 0, 0}) + std::string(300, 'v') +
                                 bytes({1, 0, 0, 0, 'k', 1, 0, 0, 0, 'x'});
    EXPECT_EQ(packed("two", &n), expected);
    EXPECT_EQ(n, 2u);
}

TEST_F(ScanExportsTest, PackingRefusesLengthsThatDoNotFitFourBytes) {
    // Never read: the length alone is refused.
    static const uint8_t byte = 0;
    // Lengths of 2^32 and above cannot fit the 4-byte length field. The span over a single byte is
    // never read, because the length alone is refused.
    const std::span<const uint8_t> huge(&byte, size_t{1} << 32);
    c_api::ZeroCopyBuilder builder;
    EXPECT_FALSE(builder.add(huge, {}));
    EXPECT_FALSE(builder.add({}, huge));
    EXPECT_TRUE(builder.add(std::span(&byte, 1), {}));
    ZeroCopyResult* result = builder.release();
    // Refused adds leave nothing behind, so only the 1-byte key remains: 4 + 1 + 4 = 9 bytes.
    EXPECT_EQ(result->count, 1u);
    EXPECT_EQ(result->len, 9u);
    vyk_zero_copy_result_free(result);
}

TEST_F(ScanExportsTest, CountAndFlush) {
    put_in_store(db, "t", "k", "old");
    put_in_tier(db, "t", "k", "new");
    put_in_tier(db, "t", "v", std::string(kDeletedVersion));
    // count adds up both tiers without merging them or skipping deleted markers: k appears once in
    // the store and once in the tier, and v's marker counts as well.
    EXPECT_EQ(count("t"), 3u) << "a key in both tiers counts twice";

    ASSERT_EQ(vyk_flush(handle), 0);
    // After the flush, k's two entries merge into one and v's deleted marker is still counted,
    // giving 2. scan shows only k, with its newer value.
    EXPECT_EQ(count("t"), 2u);
    EXPECT_EQ(scan("t"), (KvPairs{{"k", "new"}}));
    EXPECT_EQ(vyk_flush(nullptr), -1);
}

TEST_F(ScanExportsTest, TableListings) {
    StringList* list = nullptr;
    // list_tables lists only tables that have a schema, so a fresh database gives an empty list.
    ASSERT_EQ(vyk_list_tables(handle, &list), 0);
    EXPECT_TRUE(strings_of(list).empty());
    vyk_string_list_free(list);

    put_in_tier(db, "pending", "k", "v");
    put_in_store(db, "stored", "k", "v");
    // table_names lists the tables holding key-value data in either tier. Asking for an index
    // equal to the count returns -4.
    ASSERT_EQ(vyk_table_names(handle, &list), 0);
    const auto names = strings_of(list);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"pending", "stored"}));
    const char* s;
    size_t len;
    EXPECT_EQ(vyk_string_list_get(list, names.size(), &s, &len), -4);
    vyk_string_list_free(list);

    EXPECT_EQ(vyk_table_exists(handle, "stored"), 0) << "key-value data has no schema";
    // The schema entry goes straight into the map with a null pointer; only its presence matters
    // to table_exists and list_tables.
    db.table_schemas->write([](auto& schemas) { schemas["made"] = nullptr; });
    EXPECT_EQ(vyk_table_exists(handle, "made"), 1);
    EXPECT_EQ(vyk_table_exists(handle, "\xff"), 0);
    ASSERT_EQ(vyk_list_tables(handle, &list), 0);
    EXPECT_EQ(strings_of(list), std::vector<std::string>{"made"});
    vyk_string_list_free(list);
}

TEST_F(ScanExportsTest, TimestampsAndEncryption) {
    // The counter starts at 1, and each allocation advances it by one and returns the new value.
    EXPECT_EQ(vyk_current_timestamp(handle), 1u);
    EXPECT_EQ(vyk_allocate_commit_ts(handle), 2u);
    EXPECT_EQ(vyk_current_timestamp(handle), 2u);
    EXPECT_EQ(vyk_is_encrypted(handle), 0);

    constexpr int kPerThread = 1000;
    // Each thread appends only to its own vector, so the vectors are never shared while being
    // written.
    std::vector<uint64_t> taken[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < kPerThread; ++i) taken[t].push_back(vyk_allocate_commit_ts(handle));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint64_t> distinct(taken[0].begin(), taken[0].end());
    distinct.insert(taken[1].begin(), taken[1].end());
    // 2000 distinct values and a final counter of 2 + 2000 show that each concurrent allocation
    // advanced the counter exactly once and no value was handed out twice.
    EXPECT_EQ(distinct.size(), 2u * kPerThread);
    EXPECT_EQ(vyk_current_timestamp(handle), 2u + 2 * kPerThread);
}

// The result follows whether an encryption config is currently set; the key bytes play no part
// here. A NULL handle gives 0.
TEST_F(ScanExportsTest, IsEncryptedReportsAnEncryptionSetting) {
    EXPECT_EQ(vyk_is_encrypted(handle), 0);
    std::array<uint8_t, AeadKey::kSize> key{};
    db.encryption.write([&](std::shared_ptr<const EncryptionConfig>& config) {
        config = std::make_shared<const EncryptionConfig>(AeadAlgorithm::ChaCha20Poly1305, AeadKey(key));
    });
    EXPECT_EQ(vyk_is_encrypted(handle), 1);
    db.encryption.write([](std::shared_ptr<const EncryptionConfig>& config) { config.reset(); });
    EXPECT_EQ(vyk_is_encrypted(handle), 0);
    EXPECT_EQ(vyk_is_encrypted(nullptr), 0);
}

// The scan result, the packed buffer and the name list stay readable after vyk_close, and each one
// is still freed with its own free export.
TEST(ScanExportsAfterCloseTest, ResultsOutliveTheDatabase) {
    DatabaseHandle* handle = vyk_open_in_memory();
    put_in_tier(*handle->db, "t", "key", "value");
    ScanResult* scan = nullptr;
    ZeroCopyResult* packed = nullptr;
    StringList* names = nullptr;
    ASSERT_EQ(vyk_scan(handle, "t", &scan), 0);
    ASSERT_EQ(vyk_scan_zero_copy(handle, "t", &packed), 0);
    ASSERT_EQ(vyk_table_names(handle, &names), 0);
    vyk_close(handle);

    EXPECT_EQ(pairs_of(scan), (KvPairs{{"key", "value"}}));
    const uint8_t* data;
    size_t len;
    ASSERT_EQ(vyk_zero_copy_result_data(packed, &data, &len), 0);
    // The key length 3 and the value length 5 frame "key" and "value" in the packed layout.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len),
              bytes({3, 0, 0, 0}) + "key" + bytes({5, 0, 0, 0}) + "value");
    EXPECT_EQ(strings_of(names), std::vector<std::string>{"t"});
    vyk_scan_result_free(scan);
    vyk_zero_copy_result_free(packed);
    vyk_string_list_free(names);
}

}  // namespace
}  // namespace vyk
