// The JSON form of a WalRecord, the plaintext of an encrypted log line.
//
// Compact (no whitespace): an object with one member named after the
// variant, whose value holds the record's fields in declaration order.
// Strings take the standard JSON escapes, byte strings are arrays of decimal
// byte values ([] when empty), integers are decimal, and a batch's rows are
// two-element arrays [key, value] in row order:
//
//   {"Insert":{"table":"t","key":[107],"value":[118],"ts":0}}
//   {"Delete":{"table":T,"key":K,"ts":N}}
//   {"Checkpoint":{"sequence":N}}
//   {"Commit":{"tx_id":N}}
//   {"Rollback":{"tx_id":N}}
//   {"Batch":{"table":"t","rows":[[[1],[2]],[[3],[]]],"ts":0}}
#pragma once

#include <string>

#include "wal/wal_record.hpp"

namespace vyk {

std::string wal_record_json(const WalRecord& record);

}  // namespace vyk
