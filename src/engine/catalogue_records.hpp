// The catalogue records of a file-based database: the rows of the reserved
// tables "__meta__/..." (catalog/loaders.hpp) in its native store, each
// change made durable before it answers, or undone.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "util/bytes.hpp"

namespace vyk {

class Database;
class NativeWosBackend;

// The native store that holds the catalogue: the database's secondary store
// when it has one, else its primary store, when that store is the native
// one; null for an in-memory database, whose catalogue is its maps alone.
NativeWosBackend* catalogue_store(const Database& db);

// Puts `value` under `key` in the reserved `table` (a null value removes the
// record) and makes it durable in the table's log before answering
// (TableStore::put_durably): on failure the record is as it was, in the
// session and at the next open. Does nothing without a catalogue store.
Status put_catalogue_record(const Database& db, std::string_view table, std::string_view key, SharedBytes value);

}  // namespace vyk
