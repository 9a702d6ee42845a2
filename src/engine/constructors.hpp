// The two constructors of a Database: `open_database`, rooted in a directory,
// and `open_in_memory`, a database that keeps no files.
#pragma once

#include <memory>
#include <string>

#include "automation/background_sql.hpp"
#include "common/error.hpp"
#include "engine/database.hpp"

namespace vyk {

// An in-memory database: a scratch path under TMPDIR (reserved and released
// at once, never written), the background worker, the data-parallel pool,
// and every other member new and empty. It opens no log, loads no catalogue
// and starts neither the scheduler nor the refresher. Fails with `Storage`
// when no scratch path can be made, and with the thread's error when the
// worker or the pool cannot be started (nothing is left running then).
Result<std::shared_ptr<Database>> open_in_memory();

// The database rooted in the directory `path` (used as given; "" is the
// working directory), created when absent:
//   <path>/wal.log   the write-ahead log, locked while the database is open
//   <path>/wos/      the native write-optimized store, holding the reserved
//                    catalogue tables "__meta__/..." among the others
// In order: the directories; the log, opened and locked, its torn tail cut
// off; the native store; the catalogue (schemas, index definitions, triggers,
// procedures, schedules, the recorded drops; the first bad record fails the
// open); the background worker; the other members as the in-memory
// constructor builds them; the replay of the log after its last checkpoint,
// the commit-timestamp counter raised past every timestamp it speaks of, and
// one flush (ending in a checkpoint) when it applied anything; the storage
// tables of the SQL tables made owners of their files by name, and the
// claims on files that hold no record released (native_wos/backend.hpp);
// the drops left unfinished removed (engine/dropped_tables.hpp), and the
// index definitions of tables that are gone (engine/table_indexes.hpp); the
// loaded catalogue moved in; the scheduler and the view refresher started,
// both running their SQL through `run_sql` (the SQL layer's
// run_sql_statement, which lies above this one).
//
// Every failure is an error with nothing left running: what was built is
// dropped (threads ended and joined, files closed and unlocked); files and
// directories already created stay. A second open of a directory that is
// open already fails (`Wal`), in this process or another. A failure that
// refuses damage (is_damage_refusal, native_wos/table_store.hpp) says so in
// one line on standard error, naming the directory, with the error's text;
// from a successful open on, a table whose store refuses damage says so
// instead (native_wos/backend.hpp).
Result<std::shared_ptr<Database>> open_database(const std::string& path, const StatementRunner& run_sql);

}  // namespace vyk
