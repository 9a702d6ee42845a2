// The workload of the crash and power-loss checks (crash_check.cpp,
// power_loss_check.cpp): a writer's loop over the C interface, and the
// parse of the notes it leaves.
//
// The loop mixes inserts, deletes, batches, transactions, versioned writes
// and flushes, spread over tables whose names stretch the store's file
// names ("a/b", the empty name, a name of the longest length the files
// hold), with now and then a write to a name that the files cannot hold
// ("a_b", ".wos", the schemas table's stem, a name too long), which must be
// refused, and an SQL statement (sql_workload.hpp). Before each operation
// it notes the operation ("B <description>"), and after the operation
// returned 0 it notes "A" (acknowledged); a refused write is not noted.
// Where the shape expects failures (injected by the caller), an operation
// that fails is noted "E" and the loop goes on.
// Every value is a text of its own: "r<run>s<sequence>", padded with 'x'.
//
// Notes of key-value operations (t: the table's index in kv_tables()):
//   B I t k v          vyk_insert
//   B D t k            vyk_delete
//   B W t k... = v     vyk_insert_batch, every key taking v
//   B X t v +k -k ...  a transaction inserting v under +k, deleting -k
//   B V k ts v         vyk_insert_versioned into kVersionTable
//   B F                vyk_flush
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sql_workload.hpp"
#include "vyk.h"

namespace crash {

inline constexpr const char* kVersionTable = "v";

// The tables of the mix, by index in the notes.
const std::vector<std::string>& kv_tables();

// Names whose writes the database refuses once the tables of the mix are
// open: the first two share their files with "a/b" and "" (whose stems
// they are), the third is a catalogue table's stem, the last too long.
const std::vector<std::string>& refused_tables();

struct WorkloadShape {
    int keys = 300;          // per table: "k0" .. "k<keys - 1>"
    int max_batch = 20;      // keys of one batch
    int value_padding = 0;   // at most this many 'x' after a value's text
    int flush_percent = 2;   // of the key-value operations
    int sql_percent = 15;    // of all operations
    bool note_failures = false;  // note a failed operation "E" and go on
    SqlShape sql;
};

using Note = std::function<void(const std::string&)>;

// Runs the workload on `db` until `operations` operations have run (for
// ever when 0) or one fails, unless the shape notes failures. Answers 0, or
// 5 when a key-value operation failed, 6 when a refused write was
// acknowledged, 7 when a statement failed.
int run_workload(DatabaseHandle* db, std::mt19937_64& random, int run, const WorkloadShape& shape, const Note& note,
                 uint64_t operations = 0);

// A key of one of the kv_tables(): (table index, key).
using TableKey = std::pair<int, std::string>;

struct Version {
    std::string key;
    uint64_t ts = 0;
    std::string value;
};

// The key changes an operation makes: key -> new value (nullopt: deleted).
using Changes = std::vector<std::pair<TableKey, std::optional<std::string>>>;

struct KvOperation {
    Changes changes;
    std::optional<Version> version;
    bool flush = false;
};

// The key-value operation that a note "B ..." describes; nothing for an
// SQL note.
KvOperation parse_kv_operation(const std::string& line);

// What the database answers for a key, or a version at its timestamp;
// none when it answers anything but 0.
std::optional<std::string> read_key(DatabaseHandle* db, const TableKey& table_key);
std::optional<std::string> read_version(DatabaseHandle* db, const Version& version);

// A value quoted, its bytes outside printable ASCII escaped; "<none>".
std::string shown(const std::optional<std::string>& value);
std::string shown(const TableKey& key);

}  // namespace crash
