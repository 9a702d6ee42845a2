/*
 * Runs a seeded mix of key-value writes, refused writes and SQL statements through the C
 * interface. Each operation is noted before it runs and its outcome after, and these notes can be
 * parsed back into the key changes they describe. run_workload first writes k0 to every table of
 * the mix, then draws everything from the caller's engine, so one seed and run number give the
 * same operations and values. parse_kv_operation reads the note formats that run_workload writes,
 * and read_key, read_version and shown let a checker compare the database's answers with those
 * changes.
 */
#include "kv_workload.hpp"

#include <map>
#include <sstream>

namespace crash {

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Copies a value the database handed out into a string and gives the buffer back through
// vyk_free_value; any nonzero status answers nullopt.
std::optional<std::string> copied_out(int32_t status, uint8_t* out, size_t len) {
    if (status != 0) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

}  // namespace

const std::vector<std::string>& kv_tables() {
    // The last name is 247 bytes, one short of the 248-byte name that refused_tables() lists as
    // too long.
    static const std::vector<std::string> names = {"t", "a/b", "", std::string(247, 'l')};
    return names;
}

const std::vector<std::string>& refused_tables() {
    static const std::vector<std::string> names = {"a_b", ".wos", "__meta___schemas", std::string(248, 'l')};
    return names;
}

int run_workload(DatabaseHandle* db, std::mt19937_64& random, int run, const WorkloadShape& shape, const Note& note,
                 uint64_t operations) {
    // Every draw comes from the caller's engine in a fixed order per operation, so adding or
    // skipping one draw shifts every later operation of the same seed.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    const auto& tables = kv_tables();
    // Each table of the mix writes first, so that it owns its files before
    // any refused name comes: a name claims a file stem by writing to it
    // (reading claims nothing), and an open releases claims on files that
    // hold no record.
    for (size_t t = 0; t < tables.size(); ++t) {
        const std::string k = "k0";
        const std::string value = "r" + std::to_string(run) + "first";
        note("B I " + std::to_string(t) + " " + k + " " + value);
        // A failure here returns 5 before any "A" or "E" is noted, whatever shape.note_failures
        // says.
        if (vyk_insert(db, tables[t].c_str(), bytes(k), k.size(), bytes(value), value.size()) != 0) return 5;
        note("A");
    }
    auto key = [&] { return "k" + std::to_string(pick(shape.keys)); };
    // Distinct keys, so that an operation's effect on each is one value.
    auto distinct_keys = [&](int n) {
        // The map drops duplicates and yields keys in string order ("k10" before "k2"); n must not
        // exceed shape.keys, or the loop never ends.
        std::map<std::string, bool> chosen;
        while (static_cast<int>(chosen.size()) < n) chosen[key()] = true;
        std::vector<std::string> keys;
        for (auto& [k, unused] : chosen) keys.push_back(k);
        return keys;
    };
    for (uint64_t seq = 0; operations == 0 || seq < operations; ++seq) {
        std::string value = "r" + std::to_string(run) + "s" + std::to_string(seq);
        // Adds between 0 and value_padding 'x's: with value_padding 3, pick(4) may add up to
        // "xxx".
        if (shape.value_padding > 0) value.append(static_cast<size_t>(pick(shape.value_padding + 1)), 'x');
        // Whether the loop goes on after an operation that answered `rc`.
        auto noted = [&](int32_t rc) {
            note(rc == 0 ? "A" : "E");
            return rc == 0 || shape.note_failures;
        };
        if (pick(100) < shape.sql_percent) {
            if (!noted(run_sql_operation(db, random, value, note, shape.sql))) return 7;
            continue;
        }
        // kind splits a hundred: below 40 insert, 40 to 59 delete, 60 to 74 batch, 75 to 86
        // transaction, then versioned writes below 100 - flush_percent and flushes above (87 to 97
        // and 98 to 99 with the default 2). The kind and the table are drawn even when the refused
        // branch then runs.
        const int kind = pick(100);
        const int table_index = pick(static_cast<int>(tables.size()));
        const char* table = tables[static_cast<size_t>(table_index)].c_str();
        const std::string on = std::to_string(table_index) + " ";
        // About one operation in 30 goes to a refused name, insert or delete by kind's parity; it
        // is never noted, and if it is acknowledged the run ends with 6.
        if (pick(30) == 0) {
            const std::string& refused = refused_tables()[static_cast<size_t>(pick(4))];
            const std::string k = key();
            const int32_t refused_rc = kind % 2 == 0
                                           ? vyk_insert(db, refused.c_str(), bytes(k), k.size(), bytes(value), value.size())
                                           : vyk_delete(db, refused.c_str(), bytes(k), k.size());
            if (refused_rc == 0) return 6;
            continue;
        }
        int32_t rc = 0;
        if (kind < 40) {
            const std::string k = key();
            note("B I " + on + k + " " + value);
            rc = vyk_insert(db, table, bytes(k), k.size(), bytes(value), value.size());
        } else if (kind < 60) {
            const std::string k = key();
            note("B D " + on + k);
            rc = vyk_delete(db, table, bytes(k), k.size());
        } else if (kind < 75) {
            // Every key of the batch takes the same value, which lets the note carry it once after
            // "=".
            const std::vector<std::string> keys = distinct_keys(1 + pick(shape.max_batch));
            std::string line = "B W " + std::to_string(table_index);
            std::vector<const uint8_t*> key_ptrs, value_ptrs;
            std::vector<size_t> key_lens, value_lens;
            for (const std::string& k : keys) {
                line += " " + k;
                key_ptrs.push_back(bytes(k));
                key_lens.push_back(k.size());
                value_ptrs.push_back(bytes(value));
                value_lens.push_back(value.size());
            }
            note(line + " = " + value);
            rc = vyk_insert_batch(db, table, key_ptrs.data(), key_lens.data(), value_ptrs.data(), value_lens.data(),
                                  keys.size());
        } else if (kind < 87) {
            const std::vector<std::string> keys = distinct_keys(2 + pick(6));
            Transaction* txn = vyk_begin_transaction(db);
            std::string line = "B X " + on + value;
            for (size_t i = 0; i < keys.size(); ++i) {
                // Every third key is deleted and the rest inserted: keys a, b, c, d note as "+a +b
                // -c +d".
                const bool remove = i % 3 == 2;
                line += (remove ? " -" : " +") + keys[i];
                if (remove)
                    vyk_transaction_delete(txn, table, bytes(keys[i]), keys[i].size());
                else
                    vyk_transaction_insert(txn, table, bytes(keys[i]), keys[i].size(), bytes(value), value.size());
            }
            note(line);
            rc = vyk_transaction_commit(txn);
        } else if (kind < 100 - shape.flush_percent) {
            const std::string k = "vk" + std::to_string(pick(50));
            // The timestamp is allocated before the note, so the note records the exact ts that a
            // later snapshot read uses.
            const uint64_t ts = vyk_allocate_commit_ts(db);
            note("B V " + k + " " + std::to_string(ts) + " " + value);
            rc = vyk_insert_versioned(db, kVersionTable, bytes(k), k.size(), bytes(value), value.size(), ts);
        } else {
            note("B F");
            rc = vyk_flush(db);
        }
        if (!noted(rc)) return 5;
    }
    return 0;
}

KvOperation parse_kv_operation(const std::string& line) {
    // Drops the leading "B "; keys and values hold no spaces, so stream extraction splits the note
    // back into its fields.
    std::istringstream in(line.substr(2));
    std::string kind;
    in >> kind;
    KvOperation op;
    int t = 0;
    if (kind == "I") {
        std::string k, v;
        in >> t >> k >> v;
        op.changes.push_back({{t, k}, v});
    } else if (kind == "D") {
        std::string k;
        in >> t >> k;
        op.changes.push_back({{t, k}, std::nullopt});
    } else if (kind == "W") {
        in >> t;
        std::vector<std::string> keys;
        for (std::string word; in >> word && word != "=";) keys.push_back(word);
        std::string v;
        in >> v;
        for (const std::string& k : keys) op.changes.push_back({{t, k}, v});
    } else if (kind == "X") {
        std::string v;
        in >> t >> v;
        for (std::string word; in >> word;) {
            // The first character, '+' or '-', marks an insert or a delete and is stripped from
            // the key.
            if (word[0] == '-')
                op.changes.push_back({{t, word.substr(1)}, std::nullopt});
            else
                op.changes.push_back({{t, word.substr(1)}, v});
        }
    } else if (kind == "V") {
        Version version;
        in >> version.key >> version.ts >> version.value;
        op.version = version;
    } else if (kind == "F") {
        op.flush = true;
    }
    // Any other kind, such as an SQL "B Q" note, answers an operation with no changes, no version
    // and no flush.
    return op;
}

std::optional<std::string> read_key(DatabaseHandle* db, const TableKey& table_key) {
    const auto& [table, key] = table_key;
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t status = vyk_get(db, kv_tables()[static_cast<size_t>(table)].c_str(), bytes(key), key.size(), &out, &len);
    return copied_out(status, out, len);
}

std::optional<std::string> read_version(DatabaseHandle* db, const Version& version) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t status =
        vyk_get_snapshot(db, kVersionTable, bytes(version.key), version.key.size(), version.ts, &out, &len);
    return copied_out(status, out, len);
}

std::string shown(const std::optional<std::string>& value) {
    if (!value) return "<none>";
    // Bytes a loss left (zeros) shown as escapes, and long values cut.
    std::string text = "'";
    // Only the first 64 bytes are shown. Bytes from space to tilde pass as they are, and each
    // other byte becomes \x and two lowercase hex digits, so a zero byte shows as \x00.
    for (char c : value->substr(0, 64)) {
        if (c >= ' ' && c <= '~') {
            text += c;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            text += std::string("\\x") + kHex[static_cast<uint8_t>(c) >> 4] + kHex[c & 15];
        }
    }
    return text + (value->size() > 64 ? "...'" : "'");
}

std::string shown(const TableKey& key) {
    // The table name is cut to 8 characters, so the 247-byte name shows as 'llllllll':'k5' for key
    // k5.
    return "'" + kv_tables()[static_cast<size_t>(key.first)].substr(0, 8) + "':" + shown(std::optional(key.second));
}

}  // namespace crash
