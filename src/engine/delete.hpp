// delete_key: the one delete road of the key-value tables.
//
// It routes the key to its storage table, takes a fresh commit timestamp,
// logs the delete and the key's deleted version at that timestamp in one
// write (write_log.hpp), removes the key from the table's index on "key",
// takes the plain key out of the write tier and out of the table's
// write-optimized store, and writes the deleted version, so that snapshot
// reads see it deleted from then on (except in a catalogue table, which
// holds no versions: write_log.hpp). The version, the view marking and the
// count happen also when the key was found nowhere. A failed append changes
// nothing; nothing is undone when a later step fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

class Database;

// Answers whether the write tier or the store held the plain key.
Result<bool> delete_key(Database& db, std::string_view table, std::string_view key);

// Deletes `keys` from `storage_table`, taken as named (no partition routing),
// each as delete_key does, with the per-call duties done once: the key
// orders are held, the timestamps taken and the records logged (in one
// write) a chunk of keys at a time, and the columnar policy and the view
// marking run once at the end. A log append that fails stops it: the chunks
// logged before it are deleted, as replay deletes them, the others are
// left, and the failure is answered. Answers how many keys the write tier
// or the store held.
Result<uint64_t> delete_keys(Database& db, std::string_view storage_table, std::span<const std::string> keys);

}  // namespace vyk
