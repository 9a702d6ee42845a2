// SQLite in memory: the independent model that the SQL tests compare the
// engine's answers with.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "sql/interface/sql_fixture.hpp"

namespace vyk::testing {

class SqliteReference {
public:
    SqliteReference() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    ~SqliteReference() { sqlite3_close(db_); }
    SqliteReference(const SqliteReference&) = delete;
    SqliteReference& operator=(const SqliteReference&) = delete;

    // The rows of one statement as texts, or SQLite's error message: NULL
    // as "NULL", a REAL with every digit it needs to read back exactly, any
    // other value as SQLite's text.
    std::variant<Rows, std::string> run(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::string(sqlite3_errmsg(db_));
        Rows rows;
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                row.push_back(cell(statement, c));
            }
            rows.push_back(std::move(row));
        }
        std::string error = status == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        if (!error.empty()) return error;
        return rows;
    }

    // The rows of a statement that must succeed.
    Rows rows(const std::string& sql) {
        auto answer = run(sql);
        if (auto* error = std::get_if<std::string>(&answer)) {
            ADD_FAILURE() << sql << ": " << *error;
            return {};
        }
        return std::get<Rows>(std::move(answer));
    }

private:
    static std::string cell(sqlite3_stmt* statement, int column) {
        if (sqlite3_column_type(statement, column) == SQLITE_FLOAT) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(statement, column));
            return text;
        }
        const auto* text = sqlite3_column_text(statement, column);
        return text ? reinterpret_cast<const char*>(text) : "NULL";
    }

    sqlite3* db_ = nullptr;
};

}  // namespace vyk::testing
