// The encrypted log: a text file of sealed WalRecords, one per line.
//
// Line format:
//
//   base64(nonce(12) || ciphertext(J) || tag(16)) 0x0A
//
// where the plaintext is the record's JSON form (wal_record_json.hpp) of J
// bytes, sealed by `encrypt_value` under the log's EncryptionConfig with the
// associated data `wal_aad_label`, and base64 is the standard alphabet with
// "=" padding and no line breaks: 4 * ceil((J + 28) / 3) characters. The
// label is not stored; it names this format and its version, so a line
// opens only as what it is. Lines are appended whole: the JSON rendering,
// sealing and base64 run before the file's mutex is taken, and the text with
// its line feed is written under it in one piece (log_file.hpp).
//
// Reading a log back is: split at 0x0A, base64-decode, `decrypt_value` with
// the same key and label, parse the JSON.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "crypto/encryption_config.hpp"
#include "wal/log_file.hpp"
#include "wal/wal_record.hpp"

namespace vyk {

// Format "VYKWALENC", version "1": exactly 10 bytes.
inline constexpr std::string_view wal_aad_label = "VYKWALENC1";
static_assert(wal_aad_label.size() == 10);

class EncryptedWalFile {
public:
    EncryptedWalFile(std::string path, LogFile::Opened file, EncryptionConfig config)
        : path(std::move(path)), file(std::move(file)), encryption_config(std::move(config)) {}

    const std::string path;
    // Incremented at the start of every append; read by nothing else.
    std::atomic<uint64_t> log_sequence{0};
    LogFile file;
    const EncryptionConfig encryption_config;
};

// Opens (creating when absent) the encrypted log at `path`, to be appended
// under `config`; `Io` when the file cannot be opened.
Result<std::shared_ptr<EncryptedWalFile>> open_encrypted_wal(std::string path, EncryptionConfig config);

// One line of `record` sealed under `config`, without its line feed.
Result<std::string> encrypted_wal_line(const EncryptionConfig& config, const WalRecord& record);

// Appends the lines of `records`, in order, with one write: `Encryption`
// when sealing fails (nothing is written), `Io` when the write fails (none
// of them stays in the log, log_file.hpp). It never syncs: whoever appends
// decides when to call `wal_sync`.
Status encrypted_wal_append(EncryptedWalFile& log, std::span<const WalRecord> records);
inline Status encrypted_wal_append(EncryptedWalFile& log, const WalRecord& record) {
    return encrypted_wal_append(log, {&record, 1});
}

// Syncs the log's file under its mutex; `Io` on failure.
Status wal_sync(EncryptedWalFile& log);

}  // namespace vyk
