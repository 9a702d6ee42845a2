// Garbage collection of versions, in the write tier and in the
// write-optimized store of a table alike.
//
// The watermark W is the smallest read timestamp of the registered snapshots,
// or the current commit timestamp when none is registered. The versions of
// one user key in both tiers are taken together, newest first (at equal
// timestamps the write tier's, the later write, first). The collection keeps
// every version newer than W, every version at exactly W, and the newest
// version at or below W (live or deleted); it removes the older ones, which
// no reader at or after W can see. Then, from the oldest version left
// upwards, it removes deleted versions while the key has no plain entry in
// either tier: a deleted version with nothing older answers what no version
// answers, at every read timestamp, so no read changes. (Without this, every
// delete would leave a version behind for good.)
//
// Only entries whose key is a VersionedKey and whose value carries a version
// tag count as versions: any other entry is plain user data and is never
// touched.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

struct TxManager;
struct VersionStore;
struct WosBackend;

uint64_t gc_watermark(const TxManager& tx_manager);

// Collects the versions of one table in the write tier and in `store`, the
// table's write-optimized store, a bounded chunk of keys at a time, beside
// flushes and writers: it holds no lock across calls and never holds off a
// flush (gc.cpp says why that loses nothing). Answers how many copies of
// versions it removed.
Result<uint64_t> collect_table_versions(VersionStore& tier, const WosBackend& store, std::string_view table,
                                        uint64_t watermark);

}  // namespace vyk
