/*
 * Tests the JSON snapshot save and load of an in-memory database, through the C exports
 * `vyk_save_to_file` and `vyk_load_from_file` and their C++ counterparts. `Handle` owns a
 * `DatabaseHandle` and closes it. Helpers seed schemas and store entries straight into the
 * `Database`, and `parsed` reads a saved file back with `parse_snapshot`, so tests compare
 * structure rather than text. The tests cover the exact empty output, a full round trip, which
 * data a save leaves out, status codes for refused saves and loads, and injected sync faults,
 * which `SnapshotTest` clears after every test.
 */
#include "engine/snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "c_api/frame.hpp"
#include "columnar/data_type.hpp"
#include "storage/backup/snapshot_format.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"
#include "util/file.hpp"

namespace vyk {
namespace {

using columnar::make_field;
using columnar::make_schema;
using columnar::TypeId;

// The exact bytes a save of an empty database writes: seven lines, with no newline after the
// closing brace, since tests compare whole file contents against it.
constexpr char kEmptySnapshot[] =
    "{\n"
    "  \"version\": 1,\n"
    "  \"schemas\": {},\n"
    "  \"indexes\": {},\n"
    "  \"tables\": {},\n"
    "  \"row_counters\": {}\n"
    "}";

// Owns a C handle over a new in-memory database, as a host holds one.
struct Handle {
    Handle() : cell(new DatabaseHandle{testing::open_memory_db()}) {}
    // Takes ownership of a handle from `vyk_load_from_file`; callers must check it is not null
    // before calling `db()`, which dereferences it.
    explicit Handle(DatabaseHandle* loaded) : cell(loaded) {}
    ~Handle() { vyk_close(cell); }
    // Copying is deleted so that each handle is passed to `vyk_close` exactly once.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    Database& db() const { return *cell->db; }

    DatabaseHandle* cell;
};

void add_schema(Database& db, const std::string& table, columnar::SchemaRef schema) {
    // `insert_or_assign` replaces any schema already stored under the same table name.
    db.table_schemas->write([&](auto& schemas) { schemas.insert_or_assign(table, std::move(schema)); });
}

std::string stored(Database& db, std::string_view table, std::string_view key) {
    // Maps a missing key to "<absent>", so that a lookup compares as a plain string, including
    // empty values.
    return testing::store_get(db, table, key).value_or("<absent>");
}

DatabaseSnapshot parsed(const std::string& text) {
    auto snapshot = parse_snapshot(text);
    EXPECT_TRUE(snapshot) << snapshot.error().display();
    // `EXPECT_TRUE` records the failure but lets the test go on; a default snapshot is returned so
    // that later expectations report the mismatch.
    return snapshot ? *snapshot : DatabaseSnapshot{};
}

class SnapshotTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        // An injected fault the test did not consume is cleared before the scratch directory is
        // torn down, so it cannot fire in later file work.
        clear_file_fault();
        ScratchDirTest::TearDown();
    }
};

TEST_F(SnapshotTest, EmptyDatabaseSavesTheSevenLineSnapshot) {
    Handle handle;
    ASSERT_EQ(vyk_save_to_file(handle.cell, path("empty.json").c_str()), 0);
    EXPECT_EQ(read(path("empty.json")), kEmptySnapshot);
}

TEST_F(SnapshotTest, RoundTripRestoresSchemasIndexesCountersAndCountedEntries) {
    Handle original;
    Database& db = original.db();
    add_schema(db, "t", make_schema({make_field("key", TypeId::Binary, false), make_field("n", TypeId::Int64)},
                                    {{"vyk_table_policy", "hot"}}));
    add_schema(db, "uncounted", make_schema({make_field("v", TypeId::Utf8)}));
    db.index_definitions.write([](auto& definitions) { definitions["i"] = IndexDefinition{"t", "key"}; });
    // Four bytes holding a NUL, 0xff, a newline and a quote check that arbitrary binary values
    // survive the JSON text.
    const std::string binary_value("\0\xff\n\"", 4);
    testing::put_in_store(db, "t", "b", binary_value);
    testing::put_in_store(db, "t", "a", "");
    testing::put_in_store(db, "t", "", "empty key");
    testing::put_in_store(db, "no_schema", "k", "v");
    testing::put_in_store(db, "uncounted", "k", "never saved");
    testing::put_in_store(db, "__meta__/schemas", "k", "never saved");
    // Data held only in the tier, not the store, is not part of a snapshot.
    testing::put_in_tier(db, "t", "pending", "never saved");
    db.row_counters->insert("t", 3);
    db.row_counters->insert("no_schema", 1);
    db.row_counters->insert("counted_but_empty", 7);
    // A counter on a `__meta__` table is saved even though its entries are not (checked below).
    db.row_counters->insert("__meta__/schemas", 9);

    const std::string first = path("first.json");
    ASSERT_EQ(vyk_save_to_file(original.cell, first.c_str()), 0);
    const DatabaseSnapshot saved = parsed(read(first));
    // Entries come back sorted by key, so the empty key sorts first: "", "a", "b".
    EXPECT_EQ(saved.tables.at("t").entries,
              (std::vector<std::pair<std::string, std::string>>{{"", "empty key"}, {"a", ""}, {"b", binary_value}}));
    // A counted table with no entries still gets a table section, with an empty entry list.
    EXPECT_TRUE(saved.tables.at("counted_but_empty").entries.empty());
    // "uncounted" has a schema and stored data but no row counter, so its entries are not saved.
    EXPECT_FALSE(saved.tables.contains("uncounted"));
    EXPECT_FALSE(saved.tables.contains("__meta__/schemas"));
    EXPECT_EQ(saved.row_counters.at("__meta__/schemas"), 9u);
    // Schemas built without a table name are saved with an empty `table_name`.
    EXPECT_EQ(saved.schemas.at("uncounted").table_name, "");

    Handle loaded(vyk_load_from_file(first.c_str()));
    ASSERT_NE(loaded.cell, nullptr);
    Database& copy = loaded.db();
    for (const char* table : {"t", "uncounted"}) {
        SCOPED_TRACE(table);
        const auto expected = db.table_schemas->read([&](auto& schemas) { return schemas.at(table); });
        const auto restored = copy.table_schemas->read([&](auto& schemas) { return schemas.at(table); });
        EXPECT_EQ(*restored, *expected);
        // After a load, the shadow schema map must hold the same `SchemaRef` as the main schema
        // map.
        EXPECT_EQ(copy.shadow_schemas->read([&](auto& shadows) { return shadows.at(table); }), restored);
    }
    copy.index_definitions.read([](auto& definitions) {
        ASSERT_EQ(definitions.size(), 1u);
        EXPECT_EQ(definitions.at("i").table, "t");
        EXPECT_EQ(definitions.at("i").column, "key");
    });
    EXPECT_EQ(vyk_has_index(loaded.cell, "t", "key"), 0);
    EXPECT_EQ(stored(copy, "t", ""), "empty key");
    EXPECT_EQ(stored(copy, "t", "b"), binary_value);
    EXPECT_EQ(stored(copy, "no_schema", "k"), "v");
    EXPECT_EQ(stored(copy, "uncounted", "k"), "<absent>");
    EXPECT_EQ(stored(copy, "t", "pending"), "<absent>");
    EXPECT_EQ(copy.row_counters->get("t"), 3u);
    EXPECT_EQ(copy.row_counters->get("counted_but_empty"), 7u);

    const std::string second = path("second.json");
    ASSERT_EQ(vyk_save_to_file(loaded.cell, second.c_str()), 0);
    // Saving the loaded copy must reproduce the first snapshot, so a round trip is stable.
    EXPECT_EQ(parsed(read(second)), saved);
}

TEST_F(SnapshotTest, IndexedInsertsAreSavedOnceFlushed) {
    Handle handle;
    ASSERT_EQ(vyk_create_index(handle.cell, "t", "key"), 0);
    const uint8_t value[] = {7};
    for (const char* key : {"b", "a"})
        ASSERT_EQ(vyk_insert(handle.cell, "t", reinterpret_cast<const uint8_t*>(key), 1, value, 1), 0);

    ASSERT_EQ(vyk_save_to_file(handle.cell, path("pending.json").c_str()), 0);
    const DatabaseSnapshot pending = parsed(read(path("pending.json")));
    // Before a flush, the indexed inserts are not in the store that a save reads, though the row
    // counter already counts both.
    EXPECT_TRUE(pending.tables.at("t").entries.empty());
    EXPECT_EQ(pending.row_counters.at("t"), 2u);

    ASSERT_EQ(vyk_flush(handle.cell), 0);
    ASSERT_EQ(vyk_save_to_file(handle.cell, path("flushed.json").c_str()), 0);
    const DatabaseSnapshot flushed = parsed(read(path("flushed.json")));
    // After the flush, both rows are present, in key order.
    EXPECT_EQ(flushed.tables.at("t").entries,
              (std::vector<std::pair<std::string, std::string>>{{"a", "\x07"}, {"b", "\x07"}}));
    EXPECT_EQ(flushed.row_counters.at("t"), 2u);
}

TEST_F(SnapshotTest, SaveRefusalsLeaveTheTargetAlone) {
    Handle handle;
    const std::string target = path("kept.json");
    write(target, "previous");

    // Status codes: -1 for a null handle or path, -2 for a path that is not valid UTF-8, -3 for a
    // write that fails, such as a missing directory or a target that is a directory.
    EXPECT_EQ(vyk_save_to_file(nullptr, target.c_str()), -1);
    EXPECT_EQ(vyk_save_to_file(handle.cell, nullptr), -1);
    EXPECT_EQ(vyk_save_to_file(handle.cell, (path("bad") + "\xc3(").c_str()), -2);
    EXPECT_EQ(vyk_save_to_file(handle.cell, path("missing/dir/snap.json").c_str()), -3);
    EXPECT_EQ(vyk_save_to_file(handle.cell, dir_.c_str()), -3);

    // Giving the database a secondary store makes it look file-based, which makes the save refuse
    // with `InvalidOperation`.
    handle.db().secondary_wos = new_memory_backend();  // as a file-based database has
    auto refused = save_to_file(handle.db(), target);
    ASSERT_FALSE(refused);
    const auto* invalid = refused.error().as<err::InvalidOperation>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->message, "save_to_file only works for in-memory databases");
    EXPECT_EQ(invalid->context, "Use flush() for file-based databases");
    // Through the C API, that same refusal is reported as status -3.
    EXPECT_EQ(vyk_save_to_file(handle.cell, path("new.json").c_str()), -3);

    EXPECT_EQ(read(target), "previous");
    // Only the original file remains, so no refused save left a partial or temporary file behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.json"});
}

// The directory's sync makes the new name last; when it fails the save
// answers -3 and leaves what was there: the old file, or no file.
TEST_F(SnapshotTest, ASaveWhoseDirectorySyncFailsFailsAndLeavesTheOldFile) {
    Handle handle;
    const std::string target = path("kept.json");
    write(target, "previous");
    for (const std::string& file : {target, path("new.json")}) {
        // With a count of 2, the first sync (the new file's) passes and the second (the
        // directory's) fails.
        inject_file_fault(FileOp::Sync, 2, EIO);  // the new file's sync, then the directory's
        EXPECT_EQ(vyk_save_to_file(handle.cell, file.c_str()), -3) << file;
        // The fault was consumed, which shows the save got as far as the directory sync.
        EXPECT_FALSE(file_fault_pending());
    }
    EXPECT_EQ(read(target), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.json"});
    // Once the fault is gone, the same save succeeds and replaces the old contents.
    ASSERT_EQ(vyk_save_to_file(handle.cell, target.c_str()), 0);
    EXPECT_EQ(read(target), kEmptySnapshot);
}

TEST_F(SnapshotTest, SaveReplacesAnExistingFileWhole) {
    Handle handle;
    const std::string target = path("snap.json");
    // A target larger than the output checks that the file is replaced whole, leaving no tail of
    // old bytes.
    write(target, std::string(4096, 'x'));
    ASSERT_EQ(vyk_save_to_file(handle.cell, target.c_str()), 0);
    EXPECT_EQ(read(target), kEmptySnapshot);
    EXPECT_EQ(entries(), std::vector<std::string>{"snap.json"});
}

// The error of load_from_file: its display text, or the message and context
// of an `InvalidOperation`.
std::string load_error(const std::string& file) {
    auto loaded = load_from_file(file);
    if (loaded) return "loaded";
    const EngineError& error = loaded.error();
    // `InvalidOperation` errors are flattened as "message / context" so that a single string
    // comparison checks both parts.
    if (const auto* invalid = error.as<err::InvalidOperation>()) return invalid->message + " / " + invalid->context;
    return error.display();
}

TEST_F(SnapshotTest, LoadRefusals) {
    // The first 30 characters cut the JSON off partway, so parsing fails with a serialization
    // error.
    const std::string valid_prefix = std::string(kEmptySnapshot).substr(0, 30);
    const struct {
        const char* name;
        std::string contents;
        std::string error;  // empty: only the NULL handle is checked
    } cases[] = {
        {"not_utf8", "{\"version\": 1, \"x\": \"\xff\"}", "io error: stream did not contain valid UTF-8"},
        {"truncated", valid_prefix, ""},
        {"trailing", std::string(kEmptySnapshot) + "x", ""},
        {"version2", R"({"version":2,"schemas":{},"indexes":{},"tables":{},"row_counters":{}})",
         "Unsupported snapshot version: 2 / Expected version 1"},
        {"timestamp",
         R"j({"version":1,"schemas":{"t":{"table_name":"","fields":[{"name":"c","data_type":"Timestamp(Microsecond, None)","nullable":true}]}},
             "indexes":{},"tables":{"t":{"entries":[[[1],[2]]]}},"row_counters":{}})j",
         "schema error: Failed to restore schema: schema error: Unsupported data type: Timestamp(Microsecond, None)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), c.contents);
        // Every case is checked twice: the C entry point must return null, and the C++ call must
        // give the expected error text.
        EXPECT_EQ(vyk_load_from_file(path(c.name).c_str()), nullptr);
        const std::string error = load_error(path(c.name));
        if (c.error.empty())
            EXPECT_TRUE(error.starts_with("serialization error")) << error;
        else
            EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(vyk_load_from_file(nullptr), nullptr);
    EXPECT_EQ(vyk_load_from_file((path("x") + "\xc3(").c_str()), nullptr);
    EXPECT_EQ(vyk_load_from_file(path("absent.json").c_str()), nullptr);
    EXPECT_EQ(vyk_load_from_file(dir_.c_str()), nullptr);
    // A device file must be refused rather than read; reading /dev/zero would never end.
    EXPECT_EQ(vyk_load_from_file("/dev/zero"), nullptr) << "a device is refused, not read until memory runs out";
    EXPECT_TRUE(load_error(path("absent.json")).starts_with("io error")) << load_error(path("absent.json"));
}

TEST_F(SnapshotTest, UnconvertibleSchemaSavesButDoesNotLoad) {
    Handle handle;
    add_schema(handle.db(), "t",
               make_schema({make_field("at", columnar::DataType::timestamp(columnar::TimeUnit::Microsecond))}));
    ASSERT_EQ(vyk_save_to_file(handle.cell, path("ts.json").c_str()), 0);
    // The saved text names the timestamp type, but loading cannot restore it, as the "timestamp"
    // case of `LoadRefusals` also shows.
    EXPECT_EQ(vyk_load_from_file(path("ts.json").c_str()), nullptr);
}

}  // namespace
}  // namespace vyk
