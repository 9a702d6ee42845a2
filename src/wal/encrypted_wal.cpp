/*
 * Encrypts WAL records and appends them to a log file as one base64 text line per record.
 */
#include "wal/encrypted_wal.hpp"

#include "crypto/sealing.hpp"
#include "util/base64.hpp"
#include "wal/wal_record_json.hpp"

namespace vyk {

Result<std::shared_ptr<EncryptedWalFile>> open_encrypted_wal(std::string path, EncryptionConfig config) {
    VYK_ASSIGN(LogFile::Opened file, LogFile::open_file(path));
    return std::make_shared<EncryptedWalFile>(std::move(path), std::move(file), std::move(config));
}

Result<std::string> encrypted_wal_line(const EncryptionConfig& config, const WalRecord& record) {
    // Sealed from the record's JSON under wal_aad_label, then base64-encoded so the line holds
    // text.
    VYK_ASSIGN(const std::string sealed, encrypt_value(config, wal_record_json(record), wal_aad_label));
    return base64_encode(sealed);
}

Status encrypted_wal_append(EncryptedWalFile& log, std::span<const WalRecord> records) {
    log.log_sequence.fetch_add(records.size(), std::memory_order_relaxed);
    std::string lines;
    for (const WalRecord& record : records) {
        VYK_ASSIGN(std::string line, encrypted_wal_line(log.encryption_config, record));
        // The first line is moved in to spare a copy.
        if (lines.empty()) lines = std::move(line);
        else lines += line;
        lines += '\n';
    }
    // All records go to the file in one append call; an encryption failure returns before anything
    // is written.
    return log.file.append(lines);
}

Status wal_sync(EncryptedWalFile& log) { return log.file.sync(); }

}  // namespace vyk
