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
//   - when a store fails, that table's entries stay in the tier, the flush
//     stops and returns the error; tables drained before it stay drained.
// Flushes never overlap (SkipListStore::flush_gate). The pending count drops
// by what it was when the flush began (never below 0): writes that land
// during the flush keep counting towards the next one.
//
// The batch variant of the tier flushes each table's batches into a
// read-optimized file. Those files cannot be written yet, so its flush fails
// with NotImplemented and leaves every batch and the pending count as they
// were; since writers flush once the threshold is reached, each write after
// that point reports the failure too, its row kept in the tier.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

struct SkipListStore;
struct VersionStore;

// Stores one table's entries (in key order) in the store that serves it.
using TableSink = std::function<Status(std::string_view table, std::span<const SharedEntry> entries)>;

// Drains every table of the tier into `sink`, whichever variant it holds.
Status flush_write_tier(VersionStore& tier, const TableSink& sink);

// The skip-list variant's flush: hands each table's entries to `sink`, then
// removes those still unchanged, and drops the table's map once empty.
Status drain_write_tier(SkipListStore& tier, const TableSink& sink);

}  // namespace vyk
