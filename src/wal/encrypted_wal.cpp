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
    VYK_ASSIGN(const std::string sealed, encrypt_value(config, wal_record_json(record), wal_aad_label));
    return base64_encode(sealed);
}

Status encrypted_wal_append(EncryptedWalFile& log, const WalRecord& record) {
    log.log_sequence.fetch_add(1, std::memory_order_relaxed);
    VYK_ASSIGN(std::string line, encrypted_wal_line(log.encryption_config, record));
    line += '\n';
    return log.file.append(line);
}

Status wal_sync(EncryptedWalFile& log) { return log.file.sync(); }

}  // namespace vyk
