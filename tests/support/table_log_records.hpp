// Where the records of a table log (storage/native_wos/table_log.hpp)
// start, for tests that damage one of them, and the name record of an
// earlier build's log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/native_wos/table_log.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk::testing {

// The offset of each record of `log`, which holds whole records only.
inline std::vector<size_t> table_log_record_starts(std::string_view log) {
    std::vector<size_t> starts;
    for (size_t at = 0; at < log.size();) {
        starts.push_back(at);
        const uint32_t key_size = load_le<uint32_t>(log.substr(at));
        at += log_record_size(key_size, load_le<uint32_t>(log.substr(at + 4 + key_size)));
    }
    return starts;
}

// The name record with which an earlier build began each log: deleted
// byte 2, its checksum taken with the byte as it is.
inline std::string legacy_name_record(std::string_view table) {
    std::string record;
    append_le<uint32_t>(record, static_cast<uint32_t>(table.size()));
    record += table;
    append_le<uint32_t>(record, 0);
    record += '\x02';
    append_le<uint32_t>(record, crc32_of(record));
    return record;
}

}  // namespace vyk::testing
