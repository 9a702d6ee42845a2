// delete_key: the one delete road of the key-value tables.
//
// It routes the key to its storage table, hands the delete to the log
// (write_log.hpp; no database has a log yet), removes the key from the table's index on "key", takes the
// plain key out of the write tier and out of the table's write-optimized
// store, and writes a deleted version of the key at a freshly allocated
// commit timestamp, so that snapshot reads see it deleted from then on. The
// version, the view marking and the count happen also when the key was found
// nowhere. Nothing is undone when a later step fails.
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
// orders are held and the timestamps taken a chunk of keys at a time, and
// the columnar policy and the view marking run once at the end. A log
// append that fails stops it: the keys whose records were logged are
// deleted, as replay deletes them, the others are left, and the failure is
// answered. Answers how many keys the write tier or the store held.
Result<uint64_t> delete_keys(Database& db, std::string_view storage_table, std::span<const std::string> keys);

}  // namespace vyk
