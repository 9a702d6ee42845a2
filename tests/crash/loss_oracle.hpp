// What a database may hold after a power loss at a point of its workload
// (kv_workload.hpp), built from the workload's notes up to that point, and
// the check of the reopened database against it.
//
// Durable is what the database acknowledged as durable: every write made
// before a vyk_flush that returned 0, and every schema statement that
// returned 0 (CREATE and DROP TABLE, vyk_drop_table, ALTER TABLE, CREATE and
// DROP INDEX). A write that failed ("E", under injected file faults)
// acknowledged nothing and may have taken effect or not, row by row as the
// workload's statements are not atomic; a schema statement that failed
// leaves everything as it was, in the session and after any reopen. So:
//   - a key of a key-value table, or a row of an SQL table, holds its value
//     after its last acknowledged write before the last acknowledged flush
//     (absent when there is none, or when that write deleted it), or the
//     value of any failed write after that one, or of any write after the
//     flush, the operation in flight (begun, not answered) included; a key
//     or row that no write put there is absent;
//   - a version written and acknowledged before the last acknowledged flush
//     reads back as written at its timestamp; another reads as written, as
//     an earlier version of its key, or not at all;
//   - an SQL table exists as its acknowledged schema statements left it,
//     with their extra columns and index record, and holds only rows of its
//     present life (written since its last CREATE TABLE), each as above,
//     which SQL reads too; a table that is gone leaves no row in its
//     storage tables. The schema statement in flight may have taken effect
//     or not;
//   - the database holds no other table than those the workload writes and
//     the catalogue's, and no catalogue record of another name.
//
// The notes may span sessions: "K" says that the writer was killed there
// (the operation in flight stays undecided, a key-value write or a row
// taking effect or not), and a session that opens the killed database then
// notes what it finds of each SQL table ("S", session_notes), which settles
// a schema statement that the kill interrupted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kv_workload.hpp"

namespace crash {

// What the database shows of one SQL table (loss_oracle.cpp).
struct SqlTableSeen;

class LossOracle {
public:
    // Takes the next note of the workload.
    void note(const std::string& line);

    // The notes of what `db`, just opened after a kill, holds of each SQL
    // table.
    static std::vector<std::string> session_notes(DatabaseHandle* db);

    // Checks the open database; prints each difference on stderr and
    // answers their count.
    int check(DatabaseHandle* db) const;

private:
    struct Write {
        uint64_t seq = 0;
        std::optional<std::string> value;  // none: deleted
        bool acknowledged = true;          // else failed: it may not have taken effect
    };
    using History = std::vector<Write>;

    struct SqlTableState {
        bool exists = false;
        std::set<std::string> columns;
        bool indexed = false;
        std::map<int, History> rows;
    };

    struct VersionWrite {
        Version version;
        uint64_t seq = 0;
        bool acknowledged = true;
    };

    // The note in flight, which may have taken effect or not.
    struct InFlight {
        std::string line;
        uint64_t seq = 0;
    };

    // Applies the note of an operation that answered: acknowledged, or
    // failed.
    void apply(const std::string& line, uint64_t seq, bool acknowledged);
    static void apply_sql(SqlTableState& table, const SqlOperation& op, uint64_t seq, bool acknowledged);
    // The in-flight operation after a kill (see the file comment).
    void kill();
    // An "S" note: the schema statement in flight on its table took effect
    // when the table is as it would have left it.
    void settle(const std::string& line);
    std::optional<SqlOperation> schema_statement_in_flight() const;
    // Whether the row or key of `history` may be live in the session, and
    // whether it must be: its last acknowledged write holds a value, or a
    // failed write after that one does.
    static std::pair<bool, bool> liveness(const History& history);
    // Whether `history` allows `value` after a loss (see the file comment).
    bool allows(const History& history, const std::optional<std::string>& value) const;
    // The values `history` allows, for a report.
    std::string allowed_values(const History& history) const;

    int check_keys(DatabaseHandle* db, const KvOperation& in_flight) const;
    int check_versions(DatabaseHandle* db, const KvOperation& in_flight) const;
    int check_sql(DatabaseHandle* db) const;
    int check_tables(DatabaseHandle* db) const;
    int check_version_table(DatabaseHandle* db, const KvOperation& in_flight) const;
    std::vector<std::string> sql_differences(const SqlTableState& expected,
                                             const SqlTableSeen& seen) const;

    uint64_t seq_ = 0;
    uint64_t flushed_ = 0;  // the sequence of the last acknowledged flush
    std::map<TableKey, History> keys_;
    std::vector<VersionWrite> versions_;
    std::map<std::string, SqlTableState> sql_;
    std::optional<InFlight> in_flight_;
};

}  // namespace crash
