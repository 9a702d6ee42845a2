// Garbage collection of versions in the write tier.
//
// The watermark W is the smallest read timestamp of the registered snapshots,
// or the current commit timestamp when none is registered. For each user key
// the collection keeps every version newer than W, every version at exactly
// W, and the newest version at or below W (live or deleted); it removes the
// older ones, which no reader at or after W can see. Only write-tier entries
// whose key is a VersionedKey and whose value carries a version tag count as
// versions: any other entry is plain user data and is never touched.
// Versions that a flush has moved into a write-optimized store are never
// collected.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

struct TxManager;
struct VersionStore;

uint64_t gc_watermark(const TxManager& tx_manager);

// Collects the superseded versions of one table of the write tier, holding
// off flushes meanwhile; answers how many versions it removed.
Result<uint64_t> collect_table_versions(VersionStore& tier, std::string_view table, uint64_t watermark);

}  // namespace vyk
