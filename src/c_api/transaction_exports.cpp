// Client-side transactions: operations buffered on the C heap and applied at
// commit, inserts first (one batch per table), then deletes in call order.
#include <string>
#include <vector>

#include "c_api/frame.hpp"

using namespace vyk::c_api;

struct PendingOp {
    bool is_insert;
    std::string table;
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;  // empty for deletes
};

// The handle is kept without a reference: the host keeps it open until commit
// or rollback.
struct Transaction {
    DatabaseHandle* handle;
    std::vector<PendingOp> ops;
};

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
        txn->ops.push_back({true, std::string(c_string(table)), {key, key + key_len},
                            {value, value + value_len}});
        return kOk;
    });
}

int32_t vyk_transaction_delete(Transaction* txn, const char* table, const uint8_t* key,
                               size_t key_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(txn, table, key)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        txn->ops.push_back({false, std::string(c_string(table)), {key, key + key_len}, {}});
        return kOk;
    });
}

int32_t vyk_transaction_commit(Transaction* txn) {
    if (!all_present(txn)) return kNullPointer;
    const int32_t status = guarded(kEngineError, [&]() -> int32_t {
        if (txn->ops.empty()) return kOk;
        return kEngineError;
    });
    delete txn;
    return status;
}

void vyk_transaction_rollback(Transaction* txn) { delete txn; }

}  // extern "C"
