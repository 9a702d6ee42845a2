// Garbage collection of versions in the write tier.
//
// The watermark W is the smallest read timestamp of the registered snapshots,
// or the current commit timestamp when none is registered. For each user key
// the collection keeps every version newer than W, every version at exactly
// W, and the newest version at or below W (live or deleted); it removes the
// older ones, which no reader at or after W can see. Only write-tier entries whose key is a VersionedKey and
// whose value carries a version tag count as versions: any other entry is
// plain user data and is never touched. Versions that a flush has moved into
// a write-optimized store are never collected.
#pragma once

#include <cstdint>

#include "common/error.hpp"

namespace vyk {

class Database;
struct TxManager;

uint64_t gc_watermark(const TxManager& tx_manager);

// Runs one collection on the caller's thread; answers how many versions it
// removed.
Result<uint64_t> gc_versions(Database& db);

}  // namespace vyk
