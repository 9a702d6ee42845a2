/*
 * Keeps a model of what the workload's notes say was written and checks a database against it
 * after a crash or power loss. note takes the notes in order: "B" puts an operation in flight
 * under the next sequence number, and "A" or "E" applies it as acknowledged or failed. "K" applies
 * a non-schema operation in flight as failed, and "S" lines, in the form session_notes writes,
 * settle a schema statement in flight by what the database shows. Each key, SQL row and version
 * keeps a history of writes tagged with sequence numbers, and flushed_ holds the last acknowledged
 * flush. check compares scans, point reads and catalogue tables with what those histories allow
 * and answers how many differences it found.
 */
#include "loss_oracle.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "columnar/ipc/reader.hpp"

namespace crash {

// Rows are decoded from the table's shard storage tables even when the table no longer exists, so
// leftovers show; sql_rows stays -1 unless the table exists.
struct SqlTableSeen {
    bool exists = false;
    std::set<std::string> columns;
    bool indexed = false;
    std::map<int64_t, std::string> rows;  // from its storage tables
    long long sql_rows = -1;              // as SELECT counts them
    std::vector<std::string> unreadable;
};

namespace {

// Differences found, each printed on stderr up to a limit.
class Differences {
public:
    // Every difference is counted, but only the first 12 are printed; the 13th prints a single
    // notice in its place.
    void add(const std::string& text) {
        if (++count_ <= kPrinted) std::fprintf(stderr, "%s\n", text.c_str());
        if (count_ == kPrinted + 1) std::fprintf(stderr, "(more differences follow, not printed)\n");
    }
    int count() const { return count_; }

private:
    static constexpr int kPrinted = 12;
    int count_ = 0;
};

using Values = std::set<std::optional<std::string>>;

// Lists at most four values; a fifth ends the text with "...".
std::string shown(const Values& values) {
    std::string text;
    int listed = 0;
    for (const auto& value : values) {
        if (listed++ == 4) return text + ", ...";
        text += (text.empty() ? "" : ", ") + crash::shown(value);
    }
    return "{" + text + "}";
}

// The pairs of a table as vyk_scan answers them, in its order; none when
// it fails.
std::optional<std::vector<std::pair<std::string, std::string>>> scan_pairs(DatabaseHandle* db,
                                                                           const std::string& table) {
    ScanResult* result = nullptr;
    if (vyk_scan(db, table.c_str(), &result) != 0) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    // A pair whose key or value the result does not give is skipped rather than failing the scan.
    for (size_t i = 0; i < vyk_scan_result_count(result); ++i) {
        const uint8_t* key = nullptr;
        const uint8_t* value = nullptr;
        size_t key_len = 0;
        size_t value_len = 0;
        if (vyk_scan_result_key(result, i, &key, &key_len) != 0 ||
            vyk_scan_result_value(result, i, &value, &value_len) != 0)
            continue;
        pairs.emplace_back(std::string(reinterpret_cast<const char*>(key), key_len),
                           std::string(reinterpret_cast<const char*>(value), value_len));
    }
    vyk_scan_result_free(result);
    return pairs;
}

// The live pairs of a table by key; none when its scan fails.
std::optional<std::map<std::string, std::string>> scan_table(DatabaseHandle* db, const std::string& table) {
    auto pairs = scan_pairs(db, table);
    if (!pairs) return std::nullopt;
    // Building a map keeps the first of any duplicate key; check_version_table uses scan_pairs to
    // see every pair.
    return std::map<std::string, std::string>(pairs->begin(), pairs->end());
}

// The extra columns that SELECT finds in `table`.
std::set<std::string> extra_columns(DatabaseHandle* db, const std::string& table) {
    std::set<std::string> columns;
    for (int c = 0; c < kExtraColumns; ++c) {
        // A column counts as present when a SELECT of it answers a count of 0 or more; a negative
        // answer counts as absence.
        if (rows_of(db, "SELECT " + column_name(c) + " FROM " + table) >= 0) columns.insert(column_name(c));
    }
    return columns;
}

constexpr const char* kIndexesTable = "__meta__/indexes";

// The catalogue's tables, and the keys the workload's statements may leave
// in each.
std::map<std::string, std::set<std::string>> catalogue_keys() {
    std::set<std::string> tables;
    std::set<std::string> indexes;
    for (int i = 0; i < kSqlTables; ++i) {
        tables.insert(table_name(i));
        indexes.insert(index_name(table_name(i)));
    }
    // The schemas and dropped-tables records are keyed by SQL table names and the index records by
    // index names; the other catalogue tables should hold nothing.
    return {{"__meta__/schemas", tables},   {kIndexesTable, indexes},       {"__meta__/dropped_tables", tables},
            {"__meta__/triggers", {}},      {"__meta__/procedures", {}},    {"__meta__/schedules", {}}};
}

// Every table the workload writes, and the catalogue's.
std::set<std::string> known_tables() {
    std::set<std::string> names(kv_tables().begin(), kv_tables().end());
    names.insert(kVersionTable);
    for (int i = 0; i < kSqlTables; ++i) {
        for (int shard = 0; shard < kShards; ++shard) names.insert(storage_table(table_name(i), shard));
    }
    for (const auto& [table, keys] : catalogue_keys()) names.insert(table);
    return names;
}

// The strings of a list that vyk_table_names or vyk_list_tables answers;
// none when the call fails.
std::optional<std::vector<std::string>> listed(int32_t (*list_call)(DatabaseHandle*, StringList**),
                                               DatabaseHandle* db) {
    StringList* list = nullptr;
    if (list_call(db, &list) != 0) return std::nullopt;
    std::vector<std::string> names;
    for (size_t i = 0; i < vyk_string_list_count(list); ++i) {
        const char* name = nullptr;
        size_t len = 0;
        if (vyk_string_list_get(list, i, &name, &len) == 0) names.emplace_back(name, len);
    }
    vyk_string_list_free(list);
    return names;
}

// The id and v of a stored SQL row (an Arrow IPC stream of one row); none
// when it does not read as one. A null v reads as "<null>".
std::optional<std::pair<int64_t, std::string>> decode_row(std::string_view stored) {
    using namespace vyk::columnar;
    auto reader = ipc::StreamReader::open(stored);
    if (!reader) return std::nullopt;
    auto batch = reader->next();
    // The stored value must decode to a first batch of exactly one row with id and v columns; v
    // must be Utf8, and id a non-null Int64 or Int32 widened to int64.
    if (!batch || *batch == nullptr || (*batch)->num_rows() != 1) return std::nullopt;
    const Schema& schema = *(*batch)->schema();
    const std::optional<size_t> id_at = schema.index_of("id");
    const std::optional<size_t> v_at = schema.index_of("v");
    if (!id_at || !v_at) return std::nullopt;
    const Array& id = *(*batch)->column(*id_at);
    const Array& v = *(*batch)->column(*v_at);
    if (id.is_null(0) || v.type_id() != TypeId::Utf8) return std::nullopt;
    int64_t id_value = 0;
    if (id.type_id() == TypeId::Int64) {
        id_value = id.value<int64_t>(0);
    } else if (id.type_id() == TypeId::Int32) {
        id_value = id.value<int32_t>(0);
    } else {
        return std::nullopt;
    }
    return std::pair{id_value, v.is_null(0) ? std::string("<null>") : std::string(v.binary_value(0))};
}

SqlTableSeen observe_sql_table(DatabaseHandle* db, const std::string& table,
                               const std::optional<std::map<std::string, std::string>>& index_records) {
    SqlTableSeen seen;
    seen.exists = exists(db, table);
    seen.indexed = index_records && index_records->contains(index_name(table));
    // A failed index scan is reported as unreadable and leaves the table counted as unindexed.
    if (!index_records) seen.unreadable.push_back("the index records do not scan");
    for (int shard = 0; shard < kShards; ++shard) {
        const std::optional<std::map<std::string, std::string>> stored = scan_table(db, storage_table(table, shard));
        if (!stored) {
            seen.unreadable.push_back(storage_table(table, shard) + " does not scan");
            continue;
        }
        for (const auto& [key, value] : *stored) {
            const auto row = decode_row(value);
            if (!row) {
                seen.unreadable.push_back("a row of " + storage_table(table, shard) + " does not decode");
            } else if (!seen.rows.emplace(row->first, row->second).second) {
                seen.unreadable.push_back("row " + std::to_string(row->first) + " is stored twice");
            }
        }
    }
    // Columns and the SELECT count are read only for a table that exists.
    if (!seen.exists) return seen;
    seen.columns = extra_columns(db, table);
    seen.sql_rows = rows_of(db, "SELECT id FROM " + table);
    return seen;
}

}  // namespace

void LossOracle::note(const std::string& line) {
    // An outcome note with nothing in flight is ignored, and notes of other kinds, such as "F"
    // fault notes, match no branch.
    if (line == "A" || line == "E") {
        if (in_flight_) apply(in_flight_->line, in_flight_->seq, line == "A");
        in_flight_.reset();
    } else if (line == "K") {
        kill();
    } else if (line.rfind("S ", 0) == 0) {
        settle(line);
    } else if (line.rfind("B ", 0) == 0) {
        // Sequence numbers begin at 1 and rise by one for each operation begun.
        in_flight_ = InFlight{line, ++seq_};
    }
}

std::vector<std::string> LossOracle::session_notes(DatabaseHandle* db) {
    const auto index_records = scan_table(db, kIndexesTable);
    std::vector<std::string> notes;
    for (int i = 0; i < kSqlTables; ++i) {
        const std::string name = table_name(i);
        const bool table_exists = exists(db, name);
        const bool indexed = index_records && index_records->contains(index_name(name));
        // One line per SQL table: "S <name> <exists 0/1> <indexed 0/1> <extra columns...>", the
        // form that settle reads back.
        std::string line = "S " + name + (table_exists ? " 1" : " 0") + (indexed ? " 1" : " 0");
        if (table_exists) {
            for (const std::string& column : extra_columns(db, name)) line += " " + column;
        }
        notes.push_back(line);
    }
    return notes;
}

std::optional<SqlOperation> LossOracle::schema_statement_in_flight() const {
    if (!in_flight_ || in_flight_->line.rfind("B Q ", 0) != 0) return std::nullopt;
    SqlOperation op = SqlOperation::parse(in_flight_->line.substr(2));
    // Inserts, updates and deletes are row statements; any other kind counts as a schema
    // statement.
    if (std::string_view("IUD").find(op.kind) != std::string_view::npos) return std::nullopt;
    return op;
}

void LossOracle::kill() {
    // A row or key-value operation cut short may or may not have landed, so it is applied as
    // failed; a schema statement stays in flight for the "S" notes to settle.
    if (!in_flight_ || schema_statement_in_flight()) return;
    apply(in_flight_->line, in_flight_->seq, false);
    in_flight_.reset();
}

void LossOracle::settle(const std::string& line) {
    std::istringstream in(line.substr(2));
    std::string table;
    int table_exists = 0;
    int indexed = 0;
    in >> table >> table_exists >> indexed;
    std::set<std::string> columns;
    for (std::string column; in >> column;) columns.insert(column);
    const std::optional<SqlOperation> op = schema_statement_in_flight();
    // A line for another table leaves the statement in flight until its own table's line arrives.
    if (!op || op->table != table) return;
    SqlTableState after = sql_[table];
    apply_sql(after, *op, in_flight_->seq, true);
    // The statement counts as done only when existence, index and columns all match what it would
    // leave; otherwise the state before it stands. Either way it leaves flight.
    if (after.exists == (table_exists == 1) && after.indexed == (indexed == 1) &&
        (!after.exists || after.columns == columns))
        sql_[table] = std::move(after);
    in_flight_.reset();
}

void LossOracle::apply(const std::string& line, uint64_t seq, bool acknowledged) {
    if (line.rfind("B Q ", 0) == 0) {
        const SqlOperation op = SqlOperation::parse(line.substr(2));
        apply_sql(sql_[op.table], op, seq, acknowledged);
        return;
    }
    const KvOperation op = parse_kv_operation(line);
    // A failed flush does not move flushed_, because nothing shows its data reached the files.
    if (op.flush && acknowledged) flushed_ = seq;
    // Failed writes join the history too, marked unacknowledged, because a loss may still show
    // their values.
    for (const auto& [key, value] : op.changes) keys_[key].push_back({seq, value, acknowledged});
    if (op.version) versions_.push_back({*op.version, seq, acknowledged});
}

void LossOracle::apply_sql(SqlTableState& table, const SqlOperation& op, uint64_t seq, bool acknowledged) {
    switch (op.kind) {
        case 'I':
            for (int key : op.keys) table.rows[key].push_back({seq, op.value, acknowledged});
            return;
        case 'U':
        case 'D':
            for (auto& [id, history] : table.rows) {
                // An update or delete reaches only rows that may exist and lie in [lo, hi). Its
                // write counts as acknowledged only if the row surely existed, since otherwise it
                // may have touched nothing.
                const auto [may_live, must_live] = liveness(history);
                if (may_live && id >= op.lo && id < op.hi)
                    history.push_back({seq, op.kind == 'U' ? std::optional(op.value) : std::nullopt,
                                       acknowledged && must_live});
            }
            return;
    }
    // Schema statements change the model only when acknowledged; a failed one leaves it as it was.
    if (!acknowledged) return;
    switch (op.kind) {
        // Creating resets the whole state, row histories included, then marks it existing;
        // dropping (X, Y) resets it to the default.
        case 'C':
            table = SqlTableState{};
            table.exists = true;
            return;
        case 'X':
        case 'Y': table = SqlTableState{}; return;
        case 'A': table.columns.insert(op.column); return;
        case 'R': table.columns.erase(op.column); return;
        case 'N': table.indexed = true; return;
        case 'M': table.indexed = false; return;
    }
}

std::pair<bool, bool> LossOracle::liveness(const History& history) {
    // from ends one past the last acknowledged write, or at 0 when there is none. The row may live
    // if any write from that one on gives a value. It must live only if such a write exists and
    // every write from it on gives a value: [acknowledged "a", failed delete] may live but need
    // not.
    size_t from = history.size();
    while (from > 0 && !history[from - 1].acknowledged) --from;
    bool may_live = false;
    bool must_live = from > 0;
    for (size_t i = from == 0 ? 0 : from - 1; i < history.size(); ++i) {
        may_live = may_live || history[i].value.has_value();
        must_live = must_live && history[i].value.has_value();
    }
    return {may_live, must_live};
}

// The writes a loss may leave: from the last acknowledged one before the
// last acknowledged flush on, or all of them and absence when there is
// none.
bool LossOracle::allows(const History& history, const std::optional<std::string>& value) const {
    // Example: acknowledged "a" at sequence 3, a flush at 5 and acknowledged "b" at 7 allow "a" or
    // "b" but not absence.
    size_t from = history.size();
    while (from > 0 && !(history[from - 1].seq < flushed_ && history[from - 1].acknowledged)) --from;
    if (from == 0 && !value) return true;
    for (size_t i = from == 0 ? 0 : from - 1; i < history.size(); ++i) {
        if (history[i].value == value) return true;
    }
    return false;
}

std::string LossOracle::allowed_values(const History& history) const {
    std::string text;
    // Lists the whole history, not only the allowed part, marking writes before the last flush and
    // failed ones.
    for (const Write& write : history) {
        text += (text.empty() ? "" : ", ") + crash::shown(write.value) +
                (write.seq < flushed_ ? " (before the last flush)" : "") + (write.acknowledged ? "" : " (failed)");
    }
    return "{" + text + "}";
}

int LossOracle::check(DatabaseHandle* db) const {
    KvOperation in_flight;
    // An SQL statement in flight is left to check_sql; a key-value one's changes go to the key and
    // version checks.
    if (in_flight_ && in_flight_->line.rfind("B Q ", 0) != 0) in_flight = parse_kv_operation(in_flight_->line);
    return check_tables(db) + check_keys(db, in_flight) + check_versions(db, in_flight) +
           check_version_table(db, in_flight) + check_sql(db);
}

int LossOracle::check_tables(DatabaseHandle* db) const {
    Differences differences;
    const std::set<std::string> known = known_tables();
    if (const auto names = listed(vyk_table_names, db)) {
        for (const std::string& name : *names) {
            // Files whose claim a loss or an open released are listed by
            // their stem, which a refused name may be; they hold nothing.
            const bool stem_of_known =
                std::find(refused_tables().begin(), refused_tables().end(), name) != refused_tables().end();
            // Only a refused name is scanned, and it passes when it scans and holds no pair.
            const auto held = stem_of_known ? scan_pairs(db, name) : std::nullopt;
            if (known.contains(name) || (held && held->empty())) continue;
            differences.add("table " + crash::shown(name) + " is none the workload wrote");
        }
    } else {
        differences.add("vyk_table_names fails");
    }
    for (const auto& [table, keys] : catalogue_keys()) {
        const auto records = scan_table(db, table);
        if (!records) {
            differences.add("catalogue table " + table + " does not scan");
            continue;
        }
        // A record under any key the workload never uses is a difference, whatever its value.
        for (const auto& [key, value] : *records) {
            if (!keys.contains(key)) differences.add(table + " holds a record under " + crash::shown(key));
        }
    }
    if (const auto names = listed(vyk_list_tables, db)) {
        for (const std::string& name : *names) {
            // vyk_list_tables may name only the SQL tables the workload makes.
            if (!catalogue_keys().at("__meta__/schemas").contains(name))
                differences.add("SQL table " + crash::shown(name) + " is none the workload made");
        }
    } else {
        differences.add("vyk_list_tables fails");
    }
    return differences.count();
}

int LossOracle::check_version_table(DatabaseHandle* db, const KvOperation& in_flight) const {
    Differences differences;
    const auto scanned = scan_pairs(db, kVersionTable);
    if (!scanned) {
        differences.add("the version table does not scan");
        return differences.count();
    }
    std::set<std::pair<std::string, std::string>> written;
    // Pairs are matched on key and value only, not timestamp, so any value that some write put
    // under a key passes.
    for (const VersionWrite& version : versions_) written.emplace(version.version.key, version.version.value);
    if (in_flight.version) written.emplace(in_flight.version->key, in_flight.version->value);
    for (const auto& pair : *scanned) {
        if (!written.contains(pair))
            differences.add("the version table holds " + crash::shown(pair.first) + " = " + crash::shown(pair.second) +
                            ", which no write wrote");
    }
    return differences.count();
}

int LossOracle::check_keys(DatabaseHandle* db, const KvOperation& in_flight) const {
    Differences differences;
    for (size_t t = 0; t < kv_tables().size(); ++t) {
        const int table = static_cast<int>(t);
        const auto scanned = scan_table(db, kv_tables()[t]);
        if (!scanned) {
            differences.add("table '" + kv_tables()[t].substr(0, 8) + "' does not scan");
            continue;
        }
        std::set<std::string> keys;
        for (const auto& [key, value] : *scanned) keys.insert(key);
        // keys_ is ordered by (table, key), so lower_bound at (table, "") starts this table's
        // range and the loop stops at the next table.
        for (auto it = keys_.lower_bound({table, ""}); it != keys_.end() && it->first.first == table; ++it)
            keys.insert(it->first.second);
        // visited counts every key, so keys 0, 4, 8 and so on of the sorted set are point-read and
        // compared with the scan.
        size_t visited = 0;
        for (const std::string& key : keys) {
            const TableKey table_key{table, key};
            const auto found = scanned->find(key);
            const std::optional<std::string> actual =
                found == scanned->end() ? std::nullopt : std::optional(found->second);
            const auto model = keys_.find(table_key);
            // The operation in flight may have landed: a key passes if it holds exactly the value
            // that operation gives it, nullopt for a delete.
            const bool written_in_flight = std::any_of(in_flight.changes.begin(), in_flight.changes.end(),
                                                       [&](const auto& change) { return change == std::pair(table_key, actual); });
            // A key the model never saw must be absent.
            const bool allowed = written_in_flight || (model == keys_.end() ? !actual : allows(model->second, actual));
            if (!allowed)
                differences.add("key " + shown(table_key) + " holds " + crash::shown(actual) + ", allowed " +
                                (model == keys_.end() ? std::string("none") : allowed_values(model->second)));
            // A point read of every fourth key: the scans cover the values.
            if (visited++ % 4 != 0) continue;
            if (const std::optional<std::string> got = read_key(db, table_key); got != actual)
                differences.add("key " + shown(table_key) + " reads " + crash::shown(got) + " but scans " +
                                crash::shown(actual));
        }
    }
    return differences.count();
}

int LossOracle::check_versions(DatabaseHandle* db, const KvOperation& in_flight) const {
    std::vector<VersionWrite> versions = versions_;
    // The in-flight version takes sequence seq_, which no recorded flush exceeds, so the looser
    // set below applies to it.
    if (in_flight.version) versions.push_back({*in_flight.version, seq_});
    Differences differences;
    for (const VersionWrite& written : versions) {
        const Version& version = written.version;
        const std::optional<std::string> actual = read_version(db, version);
        Values values = {version.value};
        // A version acknowledged before the last flush must read back its own value. Any other may
        // read as its value, as absent, or as a write to the same key at an earlier timestamp.
        // With "a" at ts 10 and "b" at ts 20 after the flush, a read at 20 may answer "b", none or
        // "a".
        if (written.seq >= flushed_ || !written.acknowledged) {
            values.insert(std::nullopt);
            for (const VersionWrite& earlier : versions) {
                if (earlier.version.key == version.key && earlier.version.ts < version.ts)
                    values.insert(earlier.version.value);
            }
        }
        if (!values.contains(actual))
            differences.add("version " + version.key + "@" + std::to_string(version.ts) + " holds " +
                            crash::shown(actual) + ", allowed " + shown(values));
    }
    return differences.count();
}

std::vector<std::string> LossOracle::sql_differences(const SqlTableState& expected,
                                                     const SqlTableSeen& seen) const {
    // Starts from what could not be read, then compares existence, index and columns, then the
    // SELECT count against the stored rows.
    std::vector<std::string> found = seen.unreadable;
    if (seen.exists != expected.exists) found.push_back(expected.exists ? "is missing" : "came back");
    if (seen.indexed != expected.indexed)
        found.push_back(expected.indexed ? "lost its index record" : "has an index record it should not");
    if (seen.exists && seen.columns != expected.columns) found.push_back("has other extra columns");
    if (seen.exists && seen.sql_rows != static_cast<long long>(seen.rows.size()))
        found.push_back("answers " + std::to_string(seen.sql_rows) + " rows to SELECT but stores " +
                        std::to_string(seen.rows.size()));
    std::set<int64_t> ids;
    for (const auto& [id, history] : expected.rows) ids.insert(id);
    for (const auto& [id, value] : seen.rows) ids.insert(id);
    // Every id in the model or in storage is checked: an id the model never saw must be absent,
    // and any other must hold a value its history allows.
    for (int64_t id : ids) {
        const auto row = seen.rows.find(id);
        const std::optional<std::string> actual = row == seen.rows.end() ? std::nullopt : std::optional(row->second);
        const auto model = expected.rows.find(static_cast<int>(id));
        const bool allowed = model == expected.rows.end() ? !actual : allows(model->second, actual);
        if (!allowed)
            found.push_back("row " + std::to_string(id) + " holds " + crash::shown(actual) + ", allowed " +
                            (model == expected.rows.end() ? std::string("none") : allowed_values(model->second)));
    }
    return found;
}

int LossOracle::check_sql(DatabaseHandle* db) const {
    const auto index_records = scan_table(db, kIndexesTable);
    std::optional<SqlOperation> in_flight;
    if (in_flight_ && in_flight_->line.rfind("B Q ", 0) == 0) in_flight = SqlOperation::parse(in_flight_->line.substr(2));
    Differences differences;
    for (int i = 0; i < kSqlTables; ++i) {
        const std::string name = table_name(i);
        const SqlTableSeen seen = observe_sql_table(db, name, index_records);
        const auto known = sql_.find(name);
        // A table that no note touched is compared with a default state.
        const SqlTableState acknowledged = known == sql_.end() ? SqlTableState{} : known->second;
        std::vector<std::string> found = sql_differences(acknowledged, seen);
        // Only when the acknowledged state mismatches is the statement in flight tried, applied as
        // acknowledged under seq_, its own sequence number.
        if (!found.empty() && in_flight && in_flight->table == name) {
            SqlTableState after = acknowledged;
            apply_sql(after, *in_flight, seq_, true);
            // The table as the statement in flight left it, or as before it:
            // the nearer of the two is reported.
            std::vector<std::string> found_after = sql_differences(after, seen);
            if (found_after.size() < found.size()) found = std::move(found_after);
        }
        for (const std::string& difference : found) differences.add("table " + name + " " + difference);
    }
    return differences.count();
}

}  // namespace crash
