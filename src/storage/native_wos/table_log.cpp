#include "storage/native_wos/table_log.hpp"

#include <algorithm>

#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk {

void write_log_record(char* out, std::string_view key, std::optional<std::string_view> value) {
    const std::string_view stored = value.value_or(std::string_view());
    char* at = out;
    store_le<uint32_t>(at, static_cast<uint32_t>(key.size()));
    at = std::copy(key.begin(), key.end(), at + 4);
    store_le<uint32_t>(at, static_cast<uint32_t>(stored.size()));
    at = std::copy(stored.begin(), stored.end(), at + 4);
    *at++ = value ? 0 : 1;
    store_le<uint32_t>(at, crc32_of(std::string_view(out, static_cast<size_t>(at - out))));
}

std::string encode_log_record(std::string_view key, std::optional<std::string_view> value) {
    std::string out(log_record_size(key.size(), value ? value->size() : 0), '\0');
    write_log_record(out.data(), key, value);
    return out;
}

bool is_log_damage(const EngineError& error) {
    if (is_unexpected_eof(error)) return true;
    const auto* io = error.as<err::Io>();
    return io != nullptr && io->source.code == 0 && io->source.message == kLogChecksumMismatch;
}

Result<uint32_t> TableLogReader::read_length() {
    char bytes[4];
    VYK_TRY(reader_.read_exact(bytes, sizeof bytes));
    const uint32_t length = load_le<uint32_t>(std::string_view(bytes, sizeof bytes));
    // Checked before anything is allocated for it.
    if (length > size_ - reader_.position()) return fail(unexpected_eof());
    return length;
}

Result<std::optional<LogRecord>> TableLogReader::next() {
    if (reader_.position() >= size_) return std::nullopt;
    VYK_ASSIGN(const uint32_t key_size, read_length());
    VYK_ASSIGN(std::string key, reader_.read(key_size));
    VYK_ASSIGN(const uint32_t value_size, read_length());
    VYK_ASSIGN(std::string value, reader_.read(value_size));
    char tail[5];
    VYK_TRY(reader_.read_exact(tail, sizeof tail));
    const bool deleted = tail[0] != 0;

    std::string lengths;
    append_le<uint32_t>(lengths, key_size);
    uint32_t crc = crc32_update(crc32_of(lengths), key);
    lengths.clear();
    append_le<uint32_t>(lengths, value_size);
    crc = crc32_update(crc32_update(crc, lengths), value);
    crc = crc32_update(crc, deleted ? "\x01" : std::string_view("\0", 1));
    if (crc != load_le<uint32_t>(std::string_view(tail + 1, 4)))
        return fail(err::Io{source::IoError::custom(std::string(kLogChecksumMismatch))});

    good_end_ = reader_.position();
    SharedBytes stored = deleted ? nullptr : std::make_shared<const std::string>(std::move(value));
    return LogRecord{std::move(key), std::move(stored)};
}

}  // namespace vyk
