// Reads of many keys of one key-value table: full scans, range scans and
// counts over the write tier and the table's write-optimized store.
//
// Tables are taken as named: no partition routing happens here.
//
// Both tiers are read in one order, the write tier first: a flush writes an
// entry into the store before it removes it from the tier, so an entry that
// a reader misses in the tier because a flush just moved it is in the store
// by the time the reader looks there. The tier's entries (no more than a
// flush's worth) are copied out; the store's are streamed, merged with them
// on the way, straight to the caller, which sees each entry's bytes where
// the store keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

class Database;

// Every entry of the table. Where both tiers hold a stored key, the write
// tier's entry wins. Each entry is then presented as a reader sees it: a
// deleted version (value 00 02) is left out, a live version (00 01 payload)
// gives its payload, any other value is kept as stored; a stored key that
// decodes as a versioned key gives its user key. The entries are in the
// order of their stored keys, so a user key appears once for its plain entry
// and once for each version, and decoded keys are not always sorted.
Result<KvPairs> scan_table(const Database& db, std::string_view table);

// Called with each entry of a scan; the views last for the call, which runs
// under the store's read lock and must not touch the database's stores.
using ScanVisitor = std::function<void(std::string_view key, std::string_view value)>;

// The entries of scan_table, in its order, handed to `visit` one by one
// instead of copied into a list.
Status visit_table(const Database& db, std::string_view table, const ScanVisitor& visit);

// Every entry of the table as stored (versioned keys encoded, tags kept),
// in key order, the write tier's winning where both tiers hold a key,
// handed to `visit` one by one.
Status visit_stored_entries(const Database& db, std::string_view table, const ScanVisitor& visit);

// The bytes of the keys and values visit_table hands out, plus `per_entry`
// for each entry: what a packed result of the scan needs at most, and seldom
// much more (wos_scan_bound).
Result<uint64_t> scan_size_bound(const Database& db, std::string_view table, uint64_t per_entry);

// The rows of the table as queries see them, in key order: every plain key
// that holds a value, the write tier's entry winning where both tiers hold
// the key. Versioned keys and deleted versions are not rows; a live version
// gives its payload. Values are shared with the tiers, or copied into chunks
// shared by many rows where a store rebuilds a value on reading it
// (storage/value_copies.hpp).
Result<std::vector<LiveRow>> scan_live_rows(const Database& db, std::string_view table);

// The rows of scan_live_rows, in its order, handed to `visit` one by one
// instead of kept: the views last for the call, which runs under the
// store's read lock and must not touch the database's stores.
Status visit_live_rows(const Database& db, std::string_view table, const ScanVisitor& visit);

// The entries with start <= key < end, as stored (versioned keys encoded,
// tags kept), in key order, the write tier winning on equal keys. Empty when
// start >= end.
Result<KvPairs> range_table(const Database& db, std::string_view table, std::string_view start,
                            std::string_view end);

// The entries pending in the write tier plus those in the table's store; a
// key held by both is counted twice.
Result<uint64_t> count_table_entries(const Database& db, std::string_view table);

}  // namespace vyk
