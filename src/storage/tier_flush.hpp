// The write tier's side of a flush: every pending entry handed to the
// write-optimized store of its table, then taken out of the tier.
//
// A flush loses nothing, even beside concurrent writers and readers:
//   - an entry reaches its store before it leaves the tier, so a reader that
//     reads the tier and then the store (scans and gets do) sees it in one of
//     them;
//   - an entry leaves the tier only when it still holds the value that was
//     stored (the same shared object): a value rewritten meanwhile stays and
//     waits for the next flush;
//   - when a store fails (or throws), that table's entries stay in the tier
//     and the flush returns the error of the first failing table in the
//     order the tier lists them; the other tables are drained and stay so.
// Flushes never overlap (SkipListStore::flush_gate). The pending counts
// (entries and bytes) drop by what they were when the flush began (never
// below 0): writes that land during the flush keep counting towards the
// next one. A flush that fails lowers them by the entries that left the
// tier and their bytes.
//
// Every table's map is frozen at once; each table's frozen entries are then
// stored on their own, and once all are, every stored table's frozen map is
// dropped (freed outside the tier's lock) and every failed one's put back.
// A flush of kParallelDrainEntries pending entries or more over several
// tables stores them side by side, and frees their maps so, on a pool of its
// own ("vyk-flush-{i}"), so the sink must take distinct tables at once (every
// write-optimized store does: each table has its own lock); a smaller flush,
// where handing tables to other threads would cost more than it saves,
// drains them in turn on the caller's thread.
//
// The batch variant of the tier writes each table's batches as one
// read-optimized file (write_ros_file, storage/ros.hpp), table by table in
// the order the tier lists them; the first failure ends the flush, the
// tables written before it staying written and the failing table's batches
// back in the tier.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

// The pending entries from which a flush drains its tables side by side.
inline constexpr uint64_t kParallelDrainEntries = 2048;

struct SkipListStore;
struct VersionStore;

// Stores one table's entries (in key order) in the store that serves it.
using TableSink = std::function<Status(std::string_view table, std::span<const SharedEntry> entries)>;

// Drains every table of the tier into `sink`, whichever variant it holds.
Status flush_write_tier(VersionStore& tier, const TableSink& sink);

// flush_write_tier, except that with the skip-list variant it does nothing
// while another call of this function runs (SkipListStore::flushing): the
// writers that pass the threshold together then run one flush between them
// instead of queueing for one each. Once four flushes' worth is pending
// (pending_flushes), it waits for the running flush and flushes after it.
// Answers whether it flushed.
Result<bool> flush_write_tier_unless_running(VersionStore& tier, const TableSink& sink);

// The skip-list variant's flush: hands each table's entries to `sink`, then
// removes those still unchanged, and drops the table's map once empty.
Status drain_write_tier(SkipListStore& tier, const TableSink& sink);

}  // namespace vyk
