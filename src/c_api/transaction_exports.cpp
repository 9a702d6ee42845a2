// Client-side transactions: operations buffered on the C heap and applied at
// commit, inserts first (one batch per table), then deletes in call order.
// A transaction groups and orders; it isolates nothing and undoes nothing.
#include <string>
#include <unordered_map>
#include <vector>

#include "c_api/frame.hpp"
#include "engine/batch_apply.hpp"
#include "engine/delete.hpp"
#include "engine/write_log.hpp"

using namespace vyk::c_api;

struct PendingOp {
    bool is_insert;
    std::string table;
    std::string key;
    std::string value;  // empty for deletes
};

// The handle is kept without a reference: the host keeps it open until commit
// or rollback.
struct Transaction {
    DatabaseHandle* handle;
    std::vector<PendingOp> ops;
};

namespace {

struct TableInserts {
    std::string table;
    vyk::KvPairs rows;
};

// Applies the inserts, one batch per table (tables in the order of their
// first insert), then the deletes in call order; stops at the first failure.
// A record that a catalogue table refuses, and a write into a table that
// takes none from the host, fail the commit before any step.
vyk::Status commit_ops(vyk::Database& db, std::vector<PendingOp>& ops) {
    std::vector<TableInserts> inserts;
    std::unordered_map<std::string_view, size_t> group_of;
    std::vector<const PendingOp*> deletes;
    for (PendingOp& op : ops) {
        if (!op.is_insert) {
            deletes.push_back(&op);
            continue;
        }
        auto [it, added] = group_of.try_emplace(op.table, inserts.size());
        if (added) inserts.push_back({op.table, {}});
        inserts[it->second].rows.push_back({std::move(op.key), std::move(op.value)});
    }
    for (const TableInserts& group : inserts) VYK_TRY(vyk::check_catalogue_rows(group.table, group.rows));
    for (const PendingOp* op : deletes) VYK_TRY(vyk::check_host_write(op->table));
    for (TableInserts& group : inserts) VYK_TRY(vyk::insert_batch_apply(db, group.table, std::move(group.rows)));
    for (const PendingOp* op : deletes) VYK_TRY(vyk::delete_key(db, op->table, op->key));
    return {};
}

}  // namespace

extern "C" {

Transaction* vyk_begin_transaction(DatabaseHandle* db) {
    return guarded<Transaction*>(nullptr, [&]() -> Transaction* {
        if (!all_present(db)) return nullptr;
        return new Transaction{db, {}};
    });
}

int32_t vyk_transaction_insert(Transaction* txn, const char* table, const uint8_t* key,
                               size_t key_len, const uint8_t* value, size_t value_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(txn, table, key, value)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        txn->ops.push_back({true, std::string(c_string(table)), std::string(bytes_view(key, key_len)),
                            std::string(bytes_view(value, value_len))});
        return kOk;
    });
}

int32_t vyk_transaction_delete(Transaction* txn, const char* table, const uint8_t* key,
                               size_t key_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(txn, table, key)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        txn->ops.push_back({false, std::string(c_string(table)), std::string(bytes_view(key, key_len)), {}});
        return kOk;
    });
}

int32_t vyk_transaction_commit(Transaction* txn) {
    if (!all_present(txn)) return kNullPointer;
    const int32_t status = guarded(kEngineError, [&]() -> int32_t {
        if (txn->ops.empty()) return kOk;
        return commit_ops(*txn->handle->db, txn->ops) ? kOk : kEngineError;
    });
    delete txn;
    return status;
}

void vyk_transaction_rollback(Transaction* txn) { delete txn; }

}  // extern "C"
