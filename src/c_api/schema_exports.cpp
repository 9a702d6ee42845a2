// SQL, schema, index, timestamp, garbage-collection, flush and encryption
// exports, and the StringList getters.
#include "c_api/frame.hpp"
#include "c_api/results.hpp"
#include "engine/ddl_api.hpp"
#include "engine/flush.hpp"
#include "engine/storage_tables.hpp"
#include "engine/versions.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/sql/schema/schema_statements.hpp"

using namespace vyk::c_api;

namespace {

StringList* to_string_list(const std::vector<std::string>& names) {
    // Sized to the name count. If a copy fails, the builder's destructor frees the partial list
    // and the guard returns -3.
    StringListBuilder builder(names.size());
    for (const std::string& name : names) builder.add(name);
    return builder.release();
}

}  // namespace

extern "C" {

int32_t vyk_execute_sql(DatabaseHandle* db, const char* sql, size_t* out_rows) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, sql, out_rows)) return kNullPointer;
        if (!valid_utf8(sql)) return kInvalidUtf8;
        auto batches = vyk::sql::execute_sql(*db->db, c_string(sql));
        if (!batches) return kEngineError;
        size_t rows = 0;
        // The row counts of all result batches are summed; batches of 2 and 3 rows give 5.
        for (const auto& batch : *batches) rows += batch->num_rows();
        *out_rows = rows;
        return kOk;
    });
}

int32_t vyk_drop_table(DatabaseHandle* db, const char* table) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        // The name goes to the statement as it is, never into SQL text.
        const vyk::sql::DropTable statement{std::string(c_string(table)), false};
        return vyk::sql::execute_drop_table(*db->db, statement) ? kOk : kEngineError;
    });
}

int32_t vyk_list_tables(DatabaseHandle* db, StringList** out_list) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, out_list)) return kNullPointer;
        // list_tables returns its names directly, so this export has no engine-error path; only a
        // thrown exception gives -3.
        const std::vector<std::string> names = vyk::list_tables(*db->db);
        *out_list = to_string_list(names);
        return kOk;
    });
}

int32_t vyk_table_names(DatabaseHandle* db, StringList** out_list) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, out_list)) return kNullPointer;
        // Unlike vyk_list_tables, this listing can fail, and then the call returns -3 without
        // writing out_list.
        auto names = vyk::list_storage_tables(*db->db);
        if (!names) return kEngineError;
        *out_list = to_string_list(*names);
        return kOk;
    });
}

int32_t vyk_table_exists(DatabaseHandle* db, const char* table) {
    return guarded(0, [&]() -> int32_t {
        // NULL, invalid UTF-8, a thrown exception and a missing table all return 0; only 1 is a
        // definite answer.
        if (!all_present(db, table) || !valid_utf8(table)) return 0;
        return vyk::table_exists(*db->db, c_string(table)) ? 1 : 0;
    });
}

size_t vyk_string_list_count(const StringList* list) { return list ? list->count : 0; }

int32_t vyk_string_list_get(const StringList* list, size_t index, const char** out_str,
                            size_t* out_len) {
    if (!all_present(list, out_str, out_len)) return kNullPointer;
    // An index at or past count gives -4 and leaves the out-parameters unwritten. Items are
    // exact-length copies with no terminating NUL, so out_str must be read using out_len, not as a
    // C string.
    if (index >= list->count) return kNotFound;
    *out_str = reinterpret_cast<const char*>(list->items[index].data);
    *out_len = list->items[index].len;
    return kOk;
}

void vyk_string_list_free(StringList* list) { free_string_list(list); }

int32_t vyk_create_index(DatabaseHandle* db, const char* table, const char* column) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, column)) return kNullPointer;
        // table is checked before column, in parameter order, though either failing gives -2.
        if (!valid_utf8(table) || !valid_utf8(column)) return kInvalidUtf8;
        return vyk::create_index(*db->db, c_string(table), c_string(column)) ? kOk : kEngineError;
    });
}

int32_t vyk_drop_index(DatabaseHandle* db, const char* table, const char* column) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, column)) return kNullPointer;
        if (!valid_utf8(table) || !valid_utf8(column)) return kInvalidUtf8;
        return vyk::drop_index(*db->db, c_string(table), c_string(column)) ? kOk : kEngineError;
    });
}

int32_t vyk_has_index(DatabaseHandle* db, const char* table, const char* column) {
    return guarded(0, [&]() -> int32_t {
        // As with vyk_table_exists, every failure reads as 0, the same as "no index".
        if (!all_present(db, table, column)) return 0;
        if (!valid_utf8(table) || !valid_utf8(column)) return 0;
        return vyk::index_exists(*db->db, c_string(table), c_string(column)) ? 1 : 0;
    });
}

uint64_t vyk_allocate_commit_ts(DatabaseHandle* db) {
    return guarded<uint64_t>(0, [&]() -> uint64_t {
        // A NULL handle and any thrown exception both return 0.
        if (!all_present(db)) return 0;
        return vyk::allocate_commit_ts(*db->db);
    });
}

uint64_t vyk_current_timestamp(DatabaseHandle* db) {
    return guarded<uint64_t>(0, [&]() -> uint64_t {
        if (!all_present(db)) return 0;
        return vyk::current_timestamp(*db->db);
    });
}

int32_t vyk_gc(DatabaseHandle* db, size_t* out_removed) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, out_removed)) return kNullPointer;
        // The removed count is narrowed to size_t, and out_removed is written only on success.
        auto removed = vyk::gc_versions(*db->db);
        if (!removed) return kEngineError;
        *out_removed = static_cast<size_t>(*removed);
        return kOk;
    });
}

int32_t vyk_flush(DatabaseHandle* db) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db)) return kNullPointer;
        return vyk::flush_table(*db->db) ? kOk : kEngineError;
    });
}

int32_t vyk_is_encrypted(DatabaseHandle* db) {
    return guarded(0, [&]() -> int32_t {
        // A NULL handle or a throw reports 0, the same as an unencrypted database.
        if (!all_present(db)) return 0;
        return vyk::is_encrypted(*db->db) ? 1 : 0;
    });
}

}  // extern "C"
