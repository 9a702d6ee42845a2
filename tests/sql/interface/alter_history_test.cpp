// ALTER TABLE over rows written before it: sequences of statements run on
// the engine and on SQLite, whose table must read the same after each step;
// and where column ids are stored.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

#include "columnar/ipc/reader.hpp"
#include "engine/close.hpp"
#include "engine/scan.hpp"
#include "engine/snapshot.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "storage/backup/snapshot_format.hpp"
#include "storage/stored_rows.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "sql/interface/sqlite_reference.hpp"
#include "support/scratch_dir.hpp"

namespace vyk::testing {
namespace {

struct AlterCase {
    const char* name;
    std::vector<std::string> statements;  // on table w; each step is then compared
};

const AlterCase kCases[] = {
    {"RenameThenAdd",
     {"CREATE TABLE w (a INT, b INT, c INT)", "INSERT INTO w VALUES (1, 2, 3)", "ALTER TABLE w RENAME COLUMN b TO c2",
      "ALTER TABLE w ADD COLUMN z INT", "UPDATE w SET c = 30", "INSERT INTO w VALUES (2, 5, 6, 7)",
      "UPDATE w SET z = 9 WHERE a = 1"}},
    {"DropThenAddOfTheSameType",
     {"CREATE TABLE w (a INT, b TEXT, c TEXT)", "INSERT INTO w VALUES (1, 'bee', 'sea')", "ALTER TABLE w DROP COLUMN b",
      "ALTER TABLE w ADD COLUMN d TEXT", "INSERT INTO w VALUES (2, 'p', 'q')", "UPDATE w SET d = 'dd' WHERE a = 1"}},
    {"DroppedLastColumnNeverResurfaces",
     {"CREATE TABLE w (a INT, b TEXT)", "INSERT INTO w VALUES (1, 'gone')", "ALTER TABLE w DROP COLUMN b",
      "ALTER TABLE w ADD COLUMN note TEXT", "ALTER TABLE w ADD COLUMN b TEXT", "INSERT INTO w VALUES (2, 'n', 'b2')",
      "UPDATE w SET note = 'kept' WHERE a = 1"}},
    {"RenamesThatSwapNames",
     {"CREATE TABLE w (a INT, b INT, c INT)", "INSERT INTO w VALUES (1, 2, 3)", "ALTER TABLE w RENAME COLUMN b TO t",
      "ALTER TABLE w RENAME COLUMN c TO b", "ALTER TABLE w RENAME COLUMN t TO c", "INSERT INTO w VALUES (4, 5, 6)",
      "UPDATE w SET b = 33 WHERE a = 1"}},
    {"RowsOfEveryGeneration",
     {"CREATE TABLE w (a INT, b TEXT, c INT)", "INSERT INTO w VALUES (1, 'x', 10)", "ALTER TABLE w ADD COLUMN d INT",
      "INSERT INTO w VALUES (2, 'y', 20, 200)", "ALTER TABLE w DROP COLUMN b", "INSERT INTO w VALUES (3, 30, 300)",
      "ALTER TABLE w RENAME COLUMN c TO b", "ALTER TABLE w ADD COLUMN c TEXT", "INSERT INTO w VALUES (4, 40, 400, 'z')",
      "ALTER TABLE w DROP COLUMN d", "UPDATE w SET c = 'all'", "DELETE FROM w WHERE b = 20",
      "INSERT INTO w VALUES (5, 50, 'w')"}},
};

// Who made table w. The engine's own statements on an in-memory database;
// or, on a file-based database reopened after every statement, a schema
// record without column ids (any writer of the format, an earlier build) or
// one numbering the columns from the start (the build before this one,
// whose rows carry the ids too).
enum class Maker { Statements, RecordWithoutIds, RecordWithIds };

std::string maker_name(Maker maker) {
    switch (maker) {
        case Maker::Statements: return "Statements";
        case Maker::RecordWithoutIds: return "RecordWithoutIds";
        case Maker::RecordWithIds: return "RecordWithIds";
    }
    return "";
}

void PrintTo(const AlterCase& sequence, std::ostream* out) { *out << sequence.name; }
void PrintTo(Maker maker, std::ostream* out) { *out << maker_name(maker); }

// Rewrites w's schema and record as `maker` leaves them after CREATE TABLE.
void remake_schema(Database& db, Maker maker) {
    const columnar::SchemaRef created = sql::lookup_table_schema(*db.table_schemas, "w").value();
    columnar::Metadata metadata = created->metadata();
    metadata.erase(std::string(sql::kColumnIdsKey));
    metadata.erase(std::string(sql::kNextColumnIdKey));
    columnar::SchemaRef schema = columnar::make_schema(created->fields(), metadata);
    if (maker == Maker::RecordWithIds) {
        schema = columnar::make_schema(created->fields(), sql::with_column_ids(metadata, sql::numbered_columns(*schema)));
    }
    db.table_schemas->write([&](auto& schemas) { schemas["w"] = schema; });
    ASSERT_TRUE(sql::persist_schema(db, "w", *schema));
}

class AlterHistory : public ScratchDirTest, public ::testing::WithParamInterface<std::tuple<AlterCase, Maker>> {};

TEST_P(AlterHistory, ReadsAsTheIndependentModel) {
    const auto& [sequence, maker] = GetParam();
    std::unique_ptr<SqlDb> engine =
        maker == Maker::Statements ? std::make_unique<SqlDb>() : std::make_unique<SqlDb>(path("db"));
    SqliteReference model;
    for (const std::string& statement : sequence.statements) {
        engine->run(statement);
        model.rows(statement);
        if (maker != Maker::Statements) {
            if (statement.starts_with("CREATE")) remake_schema(*engine->db, maker);
            engine->reopen();
        }
        EXPECT_EQ(sorted(engine->query("SELECT * FROM w")), sorted(model.rows("SELECT * FROM w")))
            << "after " << statement;
    }
    if (!engine->dir.empty()) close_database(std::move(engine->db));
}

INSTANTIATE_TEST_SUITE_P(Sequences, AlterHistory,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Maker::Statements, Maker::RecordWithoutIds,
                                                              Maker::RecordWithIds)),
                         [](const ::testing::TestParamInfo<AlterHistory::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    maker_name(std::get<1>(info.param));
                         });

// The schema metadata that the stored row under `key` carries.
columnar::Metadata row_metadata(const Database& db, const std::string& key) {
    for (const std::string& table : sql::storage_table_names(db, "w")) {
        auto rows = scan_table(db, table);
        EXPECT_TRUE(rows) << rows.error().display();
        for (const KvPair& row : rows.value_or(KvPairs{})) {
            if (row.key != key) continue;
            auto reader = columnar::ipc::StreamReader::open(row.value);
            EXPECT_TRUE(reader) << reader.error().display();
            return reader ? reader->schema()->metadata() : columnar::Metadata{{"unreadable", ""}};
        }
    }
    ADD_FAILURE() << "no row " << key;
    return {};
}

class ColumnIds : public ScratchDirTest {};

// A table keeps the format's bytes until an ALTER TABLE changes its
// columns: no ids in its schema, its snapshot or its rows. From then on the
// table has them, and rows written after carry the ids alone.
TEST_F(ColumnIds, OnlyAnAlteredTableHasThem) {
    SqlDb engine;
    for (const char* statement : {"CREATE TABLE w (a TEXT, b TEXT)", "INSERT INTO w VALUES ('r1', 'x')",
                                  "ALTER TABLE w ADD COLUMN IF NOT EXISTS b TEXT", "ALTER TABLE w DROP COLUMN IF EXISTS c",
                                  "UPDATE w SET b = 'y'"}) {
        engine.run(statement);
    }
    EXPECT_EQ(sql::lookup_table_schema(*engine.db->table_schemas, "w").value()->metadata(), columnar::Metadata{});
    EXPECT_EQ(row_metadata(*engine.db, "r1"), columnar::Metadata{});
    ASSERT_TRUE(save_to_file(*engine.db, path("snapshot.json")));
    auto snapshot = parse_snapshot(read(path("snapshot.json")));
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    EXPECT_EQ(snapshot->schemas.at("w").metadata, (std::map<std::string, std::string>{}));

    engine.run("ALTER TABLE w ADD COLUMN c INT");
    engine.run("INSERT INTO w VALUES ('r2', 'z', 3)");
    EXPECT_EQ(sql::lookup_table_schema(*engine.db->table_schemas, "w").value()->metadata(),
              (columnar::Metadata{{"vyk_column_ids", "1,2,3"}, {"vyk_next_column_id", "4"}}));
    EXPECT_EQ(row_metadata(*engine.db, "r2"), (columnar::Metadata{{"vyk_column_ids", "1,2,3"}}));
    EXPECT_EQ(row_metadata(*engine.db, "r1"), columnar::Metadata{});
}

}  // namespace
}  // namespace vyk::testing
