// The encrypted log: line layout, opening a line back to its JSON form, and
// whole lines under concurrent appends.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sealing.hpp"
#include "support/scratch_dir.hpp"
#include "util/base64.hpp"
#include "wal/encrypted_wal.hpp"
#include "wal/wal_record_json.hpp"

namespace vyk {
namespace {


// Every byte of the key comes from its position as i * 7 + 1. The same key is used for both
// algorithms, so only the algorithm parameter differs between instantiations.
EncryptionConfig test_config(AeadAlgorithm algorithm) {
    std::array<uint8_t, AeadKey::kSize> key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    return {algorithm, AeadKey(key)};
}

// std::getline drops each '\n', and a final newline adds no empty last element, so a file of N
// newline-ended lines gives exactly N strings.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The JSON text that a line holds, or a description of why it does not open.
std::string open_line(const EncryptionConfig& config, const std::string& line) {
    // A line that is not base64 gives a fixed marker instead of an error. A comparison against
    // JSON then fails and prints the reason.
    auto sealed = base64_decode(line);
    if (!sealed) return "<not base64>";
    // The line must be sealed with wal_aad_label as associated data to open. On failure the
    // error's display text is returned, so a mismatch shows why it did not open.
    auto json = decrypt_value(config, *sealed, wal_aad_label);
    return json ? *json : json.error().display();
}

class EncryptedWalTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<AeadAlgorithm> {
protected:
    // EXPECT_TRUE is used here rather than ASSERT_TRUE, because gtest's ASSERT macros only work in
    // functions returning void.
    std::shared_ptr<EncryptedWalFile> open_log() {
        auto log = open_encrypted_wal(path("wal.enc"), test_config(GetParam()));
        EXPECT_TRUE(log.has_value());
        return *log;
    }
};

// The 116 base64 characters decode to 87 bytes: the 57-byte JSON below plus kSealOverhead. The
// 117th byte is the newline.
TEST_P(EncryptedWalTest, InsertLineIsOneHundredSeventeenBytesAndOpensToItsJson) {
    auto log = open_log();
    const WalRecord insert = wal_record::Insert{"t", "k", "v", 0};
    ASSERT_TRUE(encrypted_wal_append(*log, insert).has_value());
    // log_sequence counts appended records, so it is 1 after one append.
    EXPECT_EQ(log->log_sequence.load(), 1u);

    const std::string contents = read(log->path);
    ASSERT_EQ(contents.size(), 117u);
    EXPECT_EQ(contents.back(), '\n');
    const std::string line = contents.substr(0, 116);
    EXPECT_EQ(base64_decode(line)->size(), 57u + kSealOverhead);
    // The table appears as a JSON string. The key and value appear as arrays of byte values: 107
    // is 'k' and 118 is 'v'.
    EXPECT_EQ(open_line(log->encryption_config, line), R"({"Insert":{"table":"t","key":[107],"value":[118],"ts":0}})");

    // The label is bound into every line: the same key under any other
    // associated data refuses it.
    EXPECT_FALSE(decrypt_value(log->encryption_config, *base64_decode(line), "t").has_value());
}

TEST_P(EncryptedWalTest, LinesFollowEachOtherAndEachOpens) {
    // The records cover a repeated Insert, a table name needing quote and backslash escapes, and
    // control bytes with an empty value.
    const std::vector<WalRecord> records = {
        wal_record::Insert{"t", "k", "v", 0},
        wal_record::Insert{"t", "k", "v", 0},
        wal_record::Delete{"say \"hi\" \\ bye", "k", 0},
        wal_record::Batch{"t", {{"\x01", "\x02"}, {"\x03", ""}}, 0},
        wal_record::Commit{9},
    };
    auto log = open_log();
    // Two appended one by one, then three with one write.
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(encrypted_wal_append(*log, records[i]).has_value());
    // The span form writes records 2 to 4 in one call.
    ASSERT_TRUE(encrypted_wal_append(*log, std::span(records).subspan(2)).has_value());
    ASSERT_TRUE(wal_sync(*log).has_value());

    const auto lines = lines_of(read(log->path));
    ASSERT_EQ(lines.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string json = wal_record_json(records[i]);
        // A base64 line has 4 characters per started group of 3 sealed bytes. For example, 88
        // sealed bytes give (88 + 2) / 3 = 30 groups, which is 120 characters.
        EXPECT_EQ(lines[i].size(), 4 * ((json.size() + kSealOverhead + 2) / 3));
        EXPECT_EQ(open_line(log->encryption_config, lines[i]), json);
    }
    // Both lines open to the same JSON in the loop above, yet must differ as text.
    EXPECT_NE(lines[0], lines[1]) << "equal records seal differently";
    EXPECT_EQ(open_line(log->encryption_config, lines[2]),
              R"({"Delete":{"table":"say \"hi\" \\ bye","key":[107],"ts":0}})");
    // Five records were appended in three calls, and the sequence counts records, so it is 5.
    EXPECT_EQ(log->log_sequence.load(), records.size());
}

TEST_P(EncryptedWalTest, ConcurrentAppendsWriteWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kAppends = 50;
    auto log = open_log();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes before the thread runs. log is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAppends; ++i) {
                // Value lengths vary from 0 to 96, giving lines of differing sizes. For example, i
                // = 8 gives 104 % 97 = 7.
                const std::string value(static_cast<size_t>(i * 13 % 97), 'x');
                // The table is named per thread, so all 200 records are distinct.
                const WalRecord record = wal_record::Insert{"t" + std::to_string(t), std::to_string(i), value, 0};
                EXPECT_TRUE(encrypted_wal_append(*log, record).has_value());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> seen;
    for (const std::string& line : lines_of(read(log->path))) seen.insert(open_line(log->encryption_config, line));
    // A torn or interleaved line opens to an error text. Exactly 200 distinct results that include
    // every expected JSON leave no room for such a line.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kAppends));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kAppends; ++i) {
            const std::string value(static_cast<size_t>(i * 13 % 97), 'x');
            EXPECT_TRUE(seen.contains(wal_record_json(wal_record::Insert{"t" + std::to_string(t), std::to_string(i), value, 0})));
        }
    }
}

TEST_P(EncryptedWalTest, AnUnopenablePathIsAnIoError) {
    // The directory "missing" is never created, so opening the file inside it fails.
    auto log = open_encrypted_wal(path("missing/wal.enc"), test_config(GetParam()));
    ASSERT_FALSE(log.has_value());
    EXPECT_TRUE(log.error().is<err::Io>());
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, EncryptedWalTest,
                         ::testing::Values(AeadAlgorithm::AesGcmSiv, AeadAlgorithm::ChaCha20Poly1305),
                         [](const auto& info) {
                             // gtest appends this name to the test name, so it must use only
                             // letters, digits and underscores.
                             return info.param == AeadAlgorithm::AesGcmSiv ? "AesGcmSiv" : "ChaCha20Poly1305";
                         });

}  // namespace
}  // namespace vyk
