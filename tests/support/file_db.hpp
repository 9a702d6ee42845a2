// Opening a file-based database in a test so that dropping the test's handle
// closes it as vyk_close does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/close.hpp"
#include "engine/constructors.hpp"
#include "engine/sql/statement_runner.hpp"

namespace vyk::testing {

// The database's own threads (the cron scheduler, the view refresher) take
// short-lived references to it. Were the test's handle simply dropped, the
// last of those could end the database on its own thread a moment later, and
// a reopen of the directory just after would find it still locked. The handle
// returned here ends those threads and tears the database down on the thread
// that drops it. Null when the open failed (the failure is reported).
inline std::shared_ptr<Database> open_file_db(const std::string& dir) {
    auto db = open_database(dir, run_sql_statement);
    EXPECT_TRUE(db.has_value()) << db.error().display();
    if (!db) return nullptr;
    Database* raw = db->get();
    return std::shared_ptr<Database>(
        raw, [owner = *std::move(db)](Database*) mutable { close_database(std::move(owner)); });
}

}  // namespace vyk::testing
