// vyk_save_to_file and vyk_load_from_file.
#include "c_api/frame.hpp"
#include "engine/snapshot.hpp"

using namespace vyk::c_api;

extern "C" {

int32_t vyk_save_to_file(DatabaseHandle* db, const char* path) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, path)) return kNullPointer;
        if (!valid_utf8(path)) return kInvalidUtf8;
        // The path goes to the engine as the host's C string itself, not as a measured view.
        return vyk::save_to_file(*db->db, path) ? kOk : kEngineError;
    });
}

DatabaseHandle* vyk_load_from_file(const char* path) {
    return guarded<DatabaseHandle*>(nullptr, [&]() -> DatabaseHandle* {
        // NULL, invalid UTF-8 and a failed load all return NULL. A loaded database gets a new
        // handle cell, which the host later closes with vyk_close.
        if (!all_present(path) || !valid_utf8(path)) return nullptr;
        auto db = vyk::load_from_file(path);
        if (!db) return nullptr;
        return new DatabaseHandle{*std::move(db)};
    });
}

}  // extern "C"
