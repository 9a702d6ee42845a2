// The key-value roads of a database whose secondary store seals its values:
// what the engine writes and reads back is plain, what reaches the table
// files is sealed, and a value that does not open is an error, never data.
// No constructor builds such a store, so the test puts one into an in-memory
// database.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/encryption_config.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/versions.hpp"
#include "storage/native_wos/table_store.hpp"
#include "storage/tier_flush.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

// The key is kSize copies of one byte, so two different fills give two different keys. This lets
// data sealed under one key be read under the other.
EncryptionConfig config_with_key(AeadAlgorithm algorithm, uint8_t fill) {
    std::array<uint8_t, AeadKey::kSize> key;
    key.fill(fill);
    return {algorithm, AeadKey(key)};
}

// The exact error text for a failed authentication, prefixed by the algorithm's name;
// expect_refused compares against it.
std::string refusal_text(AeadAlgorithm algorithm) {
    return std::string(algorithm == AeadAlgorithm::AesGcmSiv ? "AES-GCM-SIV" : "ChaCha20") +
           " decrypt+AAD failed: authentication failed";
}

class EncryptedStoreTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<AeadAlgorithm> {
protected:
    // The native backend must be open before use_key wraps it.
    void SetUp() override {
        ScratchDirTest::SetUp();
        native = *NativeWosBackend::open(path("wos"));
        use_key(0x5a);
    }

    // Replaces the database's secondary store with a sealing wrapper over the same native backend.
    // Calling it again with another fill changes the key without touching the files.
    void use_key(uint8_t fill) {
        db->secondary_wos = WosBackend{
            std::make_shared<const EncryptedNativeWos>(EncryptedNativeWos{native, config_with_key(GetParam(), fill)})};
    }

    // Both a missing key and an error come back as nullopt; only the error also fails the test.
    std::optional<std::string> get(std::string_view table, std::string_view key) {
        auto value = engine_get(*db, table, key);
        EXPECT_TRUE(value) << value.error().display();
        if (!value || !*value) return std::nullopt;
        return std::string((*value)->bytes);
    }

    // Every byte of every file the store has written.
    std::string files_bytes() const {
        std::string all;
        // Joins the bytes of every file directly inside "wos"; subdirectories are not entered.
        for (const auto& file : fs::directory_iterator(path("wos"))) all += read(file.path().string());
        return all;
    }

    // A read that ended with the opening's error rather than an answer.
    template <class Read>
    void expect_refused(const Read& read) const {
        // The read must fail with an Encryption error, not a value or another kind of error.
        ASSERT_FALSE(read);
        ASSERT_TRUE(read.error().template is<err::Encryption>()) << read.error().display();
        EXPECT_EQ(read.error().template as<err::Encryption>()->text, refusal_text(GetParam()));
    }

    std::shared_ptr<Database> db = testing::open_memory_db();
    std::shared_ptr<NativeWosBackend> native;
};

// Runs every test once per algorithm and uses the algorithm's name in the test name.
INSTANTIATE_TEST_SUITE_P(Algorithms, EncryptedStoreTest,
                         ::testing::Values(AeadAlgorithm::AesGcmSiv, AeadAlgorithm::ChaCha20Poly1305),
                         [](const auto& info) {
                             return info.param == AeadAlgorithm::AesGcmSiv ? "AesGcmSiv" : "ChaCha20Poly1305";
                         });

TEST_P(EncryptedStoreTest, EveryReadAnswersThePlainValues) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v" + std::to_string(i)));
    ASSERT_TRUE(insert_row(*db, "t", "empty", ""));
    ASSERT_TRUE(insert_versioned(*db, "t", "user", "old", 5));
    ASSERT_TRUE(insert_versioned(*db, "t", "user", "new", 9));
    ASSERT_TRUE(flush_table(*db));
    // After the flush, nothing is left in the memory store, so every later read goes through the
    // sealing store.
    EXPECT_TRUE(testing::memory_store(*db).tables.empty()) << "nothing went to the memory store";

    EXPECT_EQ(get("t", "k3"), "v3");
    EXPECT_EQ(get("t", "empty"), "");
    EXPECT_EQ(get("t", "missing"), std::nullopt);
    EXPECT_EQ(testing::ranged(*db, "t", "k2", "k4"), (KvPairs{{"k2", "v2"}, {"k3", "v3"}}));
    const KvPairs all = testing::scanned(*db, "t");
    // The 13 entries are the ten k rows, "empty" and the two versions of "user". "empty" sorts
    // before "k0", so it comes first.
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all.front(), (KvPair{"empty", ""}));
    EXPECT_EQ(*count_table_entries(*db, "t"), 13u);
    // A snapshot at 7 sees the version written at 5, while the exact read at 9 returns the newer
    // one.
    auto snapshot = get_snapshot(*db, "t", "user", 7);
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    EXPECT_EQ(snapshot->value.bytes, "old");
    auto exact = read_exact_version(*db, "t", "user", 9);
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(exact->value.bytes, "new");

    ASSERT_TRUE(delete_key(*db, "t", "k3"));
    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(get("t", "k3"), std::nullopt);

    // What was flushed survives the store: a new one over the same files
    // and key opens it.
    native = *NativeWosBackend::open(path("wos"));
    // A new backend over the same files, wrapped with the same fill as before.
    use_key(0x5a);
    EXPECT_EQ(get("t", "k9"), "v9");
    EXPECT_EQ(get("t", "k3"), std::nullopt);
}

// A flush large enough to drain its tables side by side seals and stores
// each table in its own files, all of them readable after a reopen.
TEST_P(EncryptedStoreTest, ALargeFlushStoresEveryTableInItsOwnFiles) {
    const std::vector<std::string> tables{"a", "b", "c", "d"};
    // Dividing and adding one makes the four tables hold 4 × (N/4 + 1) entries in all, which is
    // more than N = kParallelDrainEntries for any N, so the flush drains its tables side by side.
    const size_t per_table = kParallelDrainEntries / tables.size() + 1;
    for (const std::string& table : tables)
        for (size_t i = 0; i < per_table; ++i)
            ASSERT_TRUE(insert_row(*db, table, "k" + std::to_string(1000 + i), table + std::to_string(i)));
    ASSERT_TRUE(flush_table(*db));

    native = *NativeWosBackend::open(path("wos"));
    use_key(0x5a);
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        // Each table has its own log file.
        EXPECT_TRUE(fs::exists(path("wos/" + table + ".wal")));
        const KvPairs all = testing::scanned(*db, table);
        ASSERT_EQ(all.size(), per_table);
        // Scans come back in key order, so the last entry is the highest-numbered key with its
        // value.
        EXPECT_EQ(all.back(), (KvPair{"k" + std::to_string(1000 + per_table - 1), table + std::to_string(per_table - 1)}));
    }
}

TEST_P(EncryptedStoreTest, NoValueReachesTheFilesInClear) {
    // Past the compaction threshold, so that the values sit in the table log
    // and in the pages of the data file.
    const int rows = static_cast<int>(TableStore::kCompactionThreshold) + 10;
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(insert_row(*db, "t", "key" + std::to_string(i), "clear-value"));
    ASSERT_TRUE(flush_table(*db));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(insert_row(*db, "t", "late" + std::to_string(i), "clear-value"));
    ASSERT_TRUE(flush_table(*db));
    ASSERT_GT(fs::file_size(path("wos/t.wos")), 0u);
    ASSERT_GT(fs::file_size(path("wos/t.wal")), 0u);

    const std::string bytes = files_bytes();
    EXPECT_NE(bytes.find("key4242"), std::string::npos) << "keys stay in clear, so these are the table's files";
    EXPECT_NE(bytes.find("late7"), std::string::npos);
    // The value string appears in no file, though every row holds it.
    EXPECT_EQ(bytes.find("clear-value"), std::string::npos);
    EXPECT_EQ(get("t", "key4242"), "clear-value");
    EXPECT_EQ(get("t", "late7"), "clear-value");
}

TEST_P(EncryptedStoreTest, AnotherKeyOpensNothing) {
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    ASSERT_TRUE(flush_table(*db));
    // Changes the key over the same files; the data was sealed under fill 0x5a.
    use_key(0xa5);

    expect_refused(engine_get(*db, "t", "k"));
    expect_refused(scan_table(*db, "t"));
    expect_refused(range_table(*db, "t", "a", "z"));
    // Counting opens no value, so it succeeds with the old key's data.
    EXPECT_EQ(*count_table_entries(*db, "t"), 1u) << "counting opens no value";
}

TEST_P(EncryptedStoreTest, AnAlteredOrMovedSealedValueIsRefused) {
    ASSERT_TRUE(insert_row(*db, "t", "k", "value"));
    ASSERT_TRUE(flush_table(*db));
    // The stored bytes, read straight from the native backend with no opening.
    const std::string sealed = **native_wos_get(*native, "t", "k");
    // 33 bytes: the 5 bytes of "value" plus 28 bytes, which for these AEADs are a 12-byte nonce
    // and a 16-byte tag.
    ASSERT_EQ(sealed.size(), 5u + 28u);

    struct Case {
        const char* name;
        std::string table;
        std::string stored;
    };
    std::string flipped_tag = sealed;
    flipped_tag.back() ^= 0x01;
    std::string flipped_text = sealed;
    // Byte 12 is the first ciphertext byte after the 12-byte nonce.
    flipped_text[12] ^= 0x80;
    // Cutting to 27 bytes leaves less than the 28 bytes of overhead. The same bytes stored under
    // table "u" are refused too, so the table's name is part of the authenticated data.
    for (const Case& c : {Case{"a bit of the tag", "t", flipped_tag},
                          Case{"a bit of the ciphertext", "t", flipped_text},
                          Case{"cut short", "t", sealed.substr(0, 27)},
                          Case{"sealed for another table", "u", sealed}}) {
        SCOPED_TRACE(c.name);
        // Written through the native backend, so the bytes are stored as given, without sealing.
        ASSERT_TRUE(native_wos_insert(*native, c.table, "k", make_shared_bytes(c.stored)));
        expect_refused(engine_get(*db, c.table, "k"));
        expect_refused(scan_table(*db, c.table));
    }
}

TEST_P(EncryptedStoreTest, AValueTooShortForANonceSaysSo) {
    // Eleven bytes, one short of a nonce; the error names the missing nonce rather than a failed
    // authentication.
    ASSERT_TRUE(native_wos_insert(*native, "t", "k", make_shared_bytes("11 bytes...")));
    auto read = engine_get(*db, "t", "k");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "encryption error: encrypted data too short (missing nonce)");
}

}  // namespace
}  // namespace vyk
