// The reference engine of the SQL benchmarks: DuckDB's shared library
// (libduckdb.so, as the npm package @duckdb/node-bindings-linux-x64 ships
// it), loaded at run time from the path in VYK_DUCKDB_LIB. Only the few
// functions of its C interface that run SQL text are declared here; results
// are materialised by the query call and dropped.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace vyk::bench {

class DuckDb {
public:
    // nullopt when VYK_DUCKDB_LIB is unset or the library cannot be loaded;
    // `threads` 0 keeps DuckDB's default (one per CPU).
    static std::optional<DuckDb> open(unsigned threads = 0) {
        const char* path = std::getenv("VYK_DUCKDB_LIB");
        if (!path) return std::nullopt;
        void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return std::nullopt;
        DuckDb db;
        db.open_ = reinterpret_cast<OpenFn>(::dlsym(lib, "duckdb_open"));
        db.connect_ = reinterpret_cast<ConnectFn>(::dlsym(lib, "duckdb_connect"));
        db.query_ = reinterpret_cast<QueryFn>(::dlsym(lib, "duckdb_query"));
        db.destroy_ = reinterpret_cast<DestroyFn>(::dlsym(lib, "duckdb_destroy_result"));
        if (!db.open_ || !db.connect_ || !db.query_ || !db.destroy_) return std::nullopt;
        if (db.open_(nullptr, &db.database_) != 0 || db.connect_(db.database_, &db.connection_) != 0)
            return std::nullopt;
        if (threads && !db.run("SET threads = " + std::to_string(threads))) return std::nullopt;
        return db;
    }

    // Runs one statement and drops its result; false when it failed.
    bool run(const std::string& sql) const {
        Result result{};
        bool ok = query_(connection_, sql.c_str(), &result) == 0;
        destroy_(&result);
        return ok;
    }

private:
    // The C interface's result record, filled by duckdb_query.
    struct Result {
        uint64_t column_count, row_count, rows_changed;
        void* columns;
        char* error_message;
        void* internal_data;
    };
    using Handle = void*;
    using OpenFn = int (*)(const char*, Handle*);
    using ConnectFn = int (*)(Handle, Handle*);
    using QueryFn = int (*)(Handle, const char*, Result*);
    using DestroyFn = void (*)(Result*);

    OpenFn open_ = nullptr;
    ConnectFn connect_ = nullptr;
    QueryFn query_ = nullptr;
    DestroyFn destroy_ = nullptr;
    Handle database_ = nullptr;
    Handle connection_ = nullptr;
};

}  // namespace vyk::bench
