// vyk_open, vyk_open_in_memory, vyk_close, vyk_last_error, vyk_free_value.
#include "c_api/frame.hpp"
#include "engine/close.hpp"
#include "engine/constructors.hpp"
#include "engine/sql/statement_runner.hpp"

using namespace vyk::c_api;

extern "C" {

DatabaseHandle* vyk_open(const char* path) {
    return guarded<DatabaseHandle*>(nullptr, [&]() -> DatabaseHandle* {
        // A NULL path, a non-UTF-8 path and an engine failure all return NULL, so the host cannot
        // tell them apart.
        if (!all_present(path)) return nullptr;
        if (!valid_utf8(path)) return nullptr;
        auto db = vyk::open_database(std::string(c_string(path)), vyk::run_sql_statement);
        if (!db) return nullptr;
        return new DatabaseHandle{*std::move(db)};
    });
}

DatabaseHandle* vyk_open_in_memory(void) {
    return guarded<DatabaseHandle*>(nullptr, []() -> DatabaseHandle* {
        auto db = vyk::open_in_memory();
        if (!db) return nullptr;
        return new DatabaseHandle{*std::move(db)};
    });
}

void vyk_close(DatabaseHandle* db) {
    guarded_void([&] {
        // The lasting reference is moved into close_database first, which leaves the handle's
        // pointer empty before the cell is deleted. A NULL handle skips both steps, since deleting
        // NULL does nothing.
        if (db) vyk::close_database(std::move(db->db));
        delete db;
    });
}

const char* vyk_last_error(void) { return "No error"; }

void vyk_free_value(uint8_t* value, size_t len) { free_c_bytes(value, len); }

}  // extern "C"
