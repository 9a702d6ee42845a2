/*
 * Generates random SQL statements for the crash workload, notes each one before it runs, and later
 * rebuilds an in-memory model of the tables from the side file to compare with the reopened
 * database. The writer picks a table and a statement kind that suits the table's current state.
 * SqlOperation turns that choice into a note line, the SQL text and a model update, and parse
 * reads the note line back. check_sql_run applies each note followed by an "A" line to the model,
 * settles the last unacknowledged note by probing the database, then counts per-table differences.
 * The SqlModel is passed by reference and changed only through apply and settle.
 */
#include "sql_workload.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace crash {

namespace {

// Keys of rows, so that a table holds hundreds of rows, and a drop's
// removal of them takes long enough for kills to land in it.
constexpr int kKeys = 2000;

// The value the row `id` of `table` holds among `candidates`: the first
// that matches; none when the row is absent; "?" when it holds another.
std::optional<std::string> row_value(DatabaseHandle* db, const std::string& table, int id,
                                     const std::vector<std::string>& candidates) {
    const std::string where = " WHERE id = " + std::to_string(id);
    // rows_of answers -1 when the query fails, so a failed query also counts as an absent row.
    if (rows_of(db, "SELECT id FROM " + table + where) != 1) return std::nullopt;
    for (const std::string& value : candidates) {
        // Candidates are tried in order, and the first one that matches wins; a present row
        // matching none of them yields "?".
        if (rows_of(db, "SELECT id FROM " + table + where + " AND v = '" + value + "'") == 1) return value;
    }
    return "?";
}

// The differences between the table in the database and in the model.
int differences(DatabaseHandle* db, const std::string& table, const SqlTable& expected) {
    int differ = 0;
    for (int c = 0; c < kExtraColumns; ++c) {
        const std::string column = column_name(c);
        // Selecting a missing column fails and gives -1, while an empty table gives 0, so a result
        // of 0 or more means the column exists.
        const bool present = rows_of(db, "SELECT " + column + " FROM " + table) >= 0;
        if (present != expected.extra_columns.contains(column)) {
            std::fprintf(stderr, "table %s %s column %s\n", table.c_str(), present ? "has the dropped" : "lacks the",
                         column.c_str());
            ++differ;
        }
    }
    // A failed count (-1) never equals a size, so it is counted as a difference.
    const long long rows = rows_of(db, "SELECT id FROM " + table);
    if (rows != static_cast<long long>(expected.rows.size())) {
        std::fprintf(stderr, "table %s holds %lld rows, expected %zu\n", table.c_str(), rows, expected.rows.size());
        ++differ;
    }
    // Every value the rows hold is an operation's own, so the rows holding
    // each value, counted, tell the rows apart.
    std::map<std::string, long long> holding;
    // For example, rows {1:a, 2:a, 3:b} give holding {a:2, b:1}, which is then checked with one
    // query per value.
    for (const auto& [id, v] : expected.rows) ++holding[v];
    for (const auto& [v, count] : holding) {
        const long long actual = rows_of(db, "SELECT id FROM " + table + " WHERE v = '" + v + "'");
        if (actual != count) {
            std::fprintf(stderr, "table %s holds %lld rows of %s, expected %lld\n", table.c_str(), actual, v.c_str(),
                         count);
            ++differ;
        }
    }
    return differ;
}

// Settles the model on what the operation in doubt left, counting what is
// neither its before nor its after.
void settle(DatabaseHandle* db, const SqlOperation& op, SqlModel& model, SqlCheck& check) {
    // The copy with the operation applied is the "after" state, and the model itself stays as the
    // "before" state until the outcome is known.
    SqlModel after = model;
    op.apply(after);
    switch (op.kind) {
        case 'C':
        case 'A':
        case 'R': {
            // Whole or not at all: the table, or its column, is there or not.
            const bool done = op.kind == 'C' ? exists(db, op.table)
                                             : (rows_of(db, "SELECT " + op.column + " FROM " + op.table) >= 0) ==
                                                   (op.kind == 'A');
            if (done) model = std::move(after);
            return;
        }
        case 'X':
        case 'Y': {
            // If the table survived, it must match the model before the drop in every column,
            // count and value.
            if (exists(db, op.table)) {
                if (differences(db, op.table, model[op.table]) > 0) {
                    std::fprintf(stderr, "interrupted drop of %s left the table with other rows\n", op.table.c_str());
                    ++check.half_dropped;
                }
                return;
            }
            // stored_entries answers SIZE_MAX on a failed scan, so a scan failure also counts as a
            // half-dropped table.
            if (stored_entries(db, op.table) != 0) {
                std::fprintf(stderr, "interrupted drop of %s left rows in its storage tables\n", op.table.c_str());
                ++check.half_dropped;
            }
            model = std::move(after);
            return;
        }
    }
    // INSERT, UPDATE, DELETE: each row holds its value before or after.
    SqlTable& before_rows = model[op.table];
    const SqlTable& after_rows = after[op.table];
    for (int id : op.touched(before_rows)) {
        std::vector<std::string> candidates;
        const auto old_value = before_rows.rows.find(id);
        const auto new_value = after_rows.rows.find(id);
        // The new value is listed first, so when both values match, the row is taken as updated.
        if (new_value != after_rows.rows.end()) candidates.push_back(new_value->second);
        if (old_value != before_rows.rows.end()) candidates.push_back(old_value->second);
        const std::optional<std::string> actual = row_value(db, op.table, id, candidates);
        const bool was_there = old_value != before_rows.rows.end();
        const bool is_there = new_value != after_rows.rows.end();
        // A row that holds neither value is lost. So is a row absent where both states have it. An
        // absence is allowed only when the delete took effect, or when the insert never landed.
        if (actual == "?" || (!actual && was_there && is_there)) {
            std::fprintf(stderr, "row %s:%d in doubt holds %s\n", op.table.c_str(), id, actual ? "another value" : "<none>");
            ++check.lost;
        }
        if (actual && *actual != "?") {
            // The model takes whatever the row really holds, so the later full comparison agrees
            // on rows settled either way.
            before_rows.rows[id] = *actual;
        } else {
            before_rows.rows.erase(id);
        }
    }
}

}  // namespace

std::string table_name(int i) { return "s" + std::to_string(i); }
std::string column_name(int i) { return "c" + std::to_string(i); }
std::string index_name(const std::string& table) { return "i_" + table; }
// For example, table "s1" and shard 2 give "s1__shard_2".
std::string storage_table(const std::string& table, int shard) { return table + "__shard_" + std::to_string(shard); }

size_t stored_entries(DatabaseHandle* db, const std::string& table) {
    size_t entries = 0;
    for (int shard = 0; shard < kShards; ++shard) {
        ScanResult* result = nullptr;
        // Any single failed scan ends the count at once with SIZE_MAX; otherwise each shard's
        // result is counted, then freed.
        if (vyk_scan(db, storage_table(table, shard).c_str(), &result) != 0) return SIZE_MAX;
        entries += vyk_scan_result_count(result);
        vyk_scan_result_free(result);
    }
    return entries;
}


std::string SqlOperation::line() const {
    // Kinds C, N, M, X and Y carry only the table, which is why the switch has no case for them;
    // parse reads this format back.
    std::string text = std::string("Q ") + kind + " " + table;
    switch (kind) {
        case 'I':
            text += " " + value;
            for (int key : keys) text += " " + std::to_string(key);
            break;
        case 'U':
            text += " " + value + " " + std::to_string(lo) + " " + std::to_string(hi);
            break;
        case 'D':
            text += " " + std::to_string(lo) + " " + std::to_string(hi);
            break;
        case 'A':
        case 'R':
            text += " " + column;
            break;
    }
    return text;
}

std::string SqlOperation::sql() const {
    switch (kind) {
        case 'C':
            return "CREATE TABLE " + table + " (id INT, v TEXT)";
        case 'I': {
            std::string values;
            // For example, keys {3, 7} with value w give "(3, 'w'), (7, 'w')".
            for (int key : keys) values += (values.empty() ? "(" : ", (") + std::to_string(key) + ", '" + value + "')";
            return "INSERT INTO " + table + " (id, v) VALUES " + values;
        }
        case 'U':
            return "UPDATE " + table + " SET v = '" + value + "' WHERE id >= " + std::to_string(lo) +
                   " AND id < " + std::to_string(hi);
        case 'D':
            return "DELETE FROM " + table + " WHERE id >= " + std::to_string(lo) + " AND id < " + std::to_string(hi);
        case 'A':
            return "ALTER TABLE " + table + " ADD COLUMN IF NOT EXISTS " + column + " INT";
        case 'R':
            return "ALTER TABLE " + table + " DROP COLUMN IF EXISTS " + column;
        case 'N':
            return "CREATE INDEX " + index_name(table) + " ON " + table + " (v)";
        case 'M':
            return "DROP INDEX " + index_name(table);
        default:
            // The default covers X and also Y, though run_sql_operation sends Y through
            // vyk_drop_table instead of this text.
            return "DROP TABLE " + table;
    }
}

std::set<int> SqlOperation::touched(const SqlTable& before) const {
    // keys is filled only for inserts, so other kinds start from an empty set.
    std::set<int> rows(keys.begin(), keys.end());
    // UPDATE and DELETE touch only ids present before the operation, within the half-open range
    // [lo, hi).
    if (kind == 'U' || kind == 'D') {
        for (const auto& [id, v] : before.rows) {
            if (id >= lo && id < hi) rows.insert(id);
        }
    }
    return rows;
}

void SqlOperation::apply(SqlModel& model) const {
    if (kind == 'C') {
        // operator[] creates an empty table when none exists and leaves an existing one untouched.
        model[table];
        return;
    }
    if (kind == 'X' || kind == 'Y') {
        model.erase(table);
        return;
    }
    // N and M reach a switch with no case for them, so their only effect is to ensure the table
    // entry exists.
    SqlTable& t = model[table];
    switch (kind) {
        case 'I':
            for (int key : keys) t.rows[key] = value;
            break;
        case 'U':
            for (auto& [id, v] : t.rows) {
                if (id >= lo && id < hi) v = value;
            }
            break;
        case 'D':
            std::erase_if(t.rows, [&](const auto& row) { return row.first >= lo && row.first < hi; });
            break;
        case 'A':
            t.extra_columns.insert(column);
            break;
        case 'R':
            t.extra_columns.erase(column);
            break;
    }
}

long long rows_of(DatabaseHandle* db, const std::string& sql) {
    size_t rows = 0;
    // A nonzero status maps to -1, which callers treat as failure or absence.
    return vyk_execute_sql(db, sql.c_str(), &rows) == 0 ? static_cast<long long>(rows) : -1;
}

// Only a status of exactly 1 counts as existing.
bool exists(DatabaseHandle* db, const std::string& table) { return vyk_table_exists(db, table.c_str()) == 1; }

int32_t run_sql_operation(DatabaseHandle* db, std::mt19937_64& random, const std::string& value,
                          const std::function<void(const std::string&)>& note, const SqlShape& shape) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    SqlOperation op;
    op.table = table_name(pick(kSqlTables));
    // The roll of 0 to 99 picks the kind. Below 40 is insert (below 10 a large one), 40 to 54
    // update, 55 to 69 delete. From 70 to 84 it is index statements half the time when the shape
    // allows, else column add below 78 or column drop. From 85 it is DROP TABLE below 93, else
    // vyk_drop_table.
    const int kind = pick(100);
    if (!exists(db, op.table)) {
        op.kind = 'C';
    } else if (kind < 40) {
        op.kind = 'I';
        op.value = value;
        std::set<int> keys;
        const int count = kind < 10 ? 100 + pick(300) : 1 + pick(12);
        while (static_cast<int>(keys.size()) < count) keys.insert(pick(kKeys));
        op.keys.assign(keys.begin(), keys.end());
    } else if (kind < 70) {
        op.kind = kind < 55 ? 'U' : 'D';
        if (op.kind == 'U') op.value = value;
        op.lo = pick(kKeys);
        // hi lies 1 to 200 above lo and may pass kKeys, which is harmless for a range filter.
        op.hi = op.lo + 1 + pick(200);
    } else if (kind < 85 && shape.index_statements && pick(2) == 0) {
        // The choice is to drop the index when one exists on v, else to create it, so the
        // statement fits the table.
        op.kind = vyk_has_index(db, op.table.c_str(), "v") == 1 ? 'M' : 'N';
    } else if (kind < 85) {
        op.kind = kind < 78 ? 'A' : 'R';
        op.column = column_name(pick(kExtraColumns));
    } else {
        op.kind = kind < 93 ? 'X' : 'Y';
    }
    // The note goes out before the statement runs, so a kill during the statement leaves it as the
    // pending operation.
    note("B " + op.line());
    if (op.kind == 'Y') return vyk_drop_table(db, op.table.c_str());
    size_t rows = 0;
    return vyk_execute_sql(db, op.sql().c_str(), &rows);
}

SqlOperation SqlOperation::parse(const std::string& line) {
    std::istringstream in(line);
    std::string q;
    SqlOperation op;
    in >> q >> op.kind >> op.table;
    switch (op.kind) {
        case 'I':
            in >> op.value;
            // Keys are read until extraction fails at the end of the line.
            for (int key; in >> key;) op.keys.push_back(key);
            break;
        case 'U':
            in >> op.value >> op.lo >> op.hi;
            break;
        case 'D':
            in >> op.lo >> op.hi;
            break;
        case 'A':
        case 'R':
            in >> op.column;
            break;
    }
    return op;
}

SqlCheck check_sql_run(DatabaseHandle* db, const std::string& side_path, SqlModel& model) {
    SqlCheck check;
    std::ifstream side(side_path);
    std::optional<SqlOperation> pending;
    for (std::string line; std::getline(side, line);) {
        // "A" acknowledges the last begun operation, which then counts as fully applied.
        if (line == "A") {
            if (pending) pending->apply(model);
            pending.reset();
        } else if (line.rfind("B Q ", 0) == 0) {
            // Dropping "B " leaves the "Q ..." form that parse expects.
            pending = SqlOperation::parse(line.substr(2));
        } else if (line.rfind("B ", 0) == 0) {
            // Any other begun note clears the pending operation, so an SQL operation followed by
            // another begun one is neither applied nor settled.
            pending.reset();
        }
    }
    // Only the last operation, begun but never acknowledged, is in doubt.
    if (pending) settle(db, *pending, model, check);
    for (int i = 0; i < kSqlTables; ++i) {
        const std::string table = table_name(i);
        const bool in_model = model.contains(table);
        // A table present in only one of the model and the database counts as one lost item.
        if (exists(db, table) != in_model) {
            std::fprintf(stderr, "table %s %s\n", table.c_str(), in_model ? "is missing" : "came back");
            ++check.lost;
        } else if (in_model) {
            check.lost += differences(db, table, model[table]);
        } else if (stored_entries(db, table) != 0) {
            std::fprintf(stderr, "dropped table %s left rows in its storage tables\n", table.c_str());
            ++check.half_dropped;
        }
    }
    return check;
}

}  // namespace crash
