// The key-value roads of a database whose secondary store is the native
// store: flushed entries reach its table files and every read finds them
// there. No constructor builds such a database yet, so the test puts a
// native store into an in-memory one.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class NativeStoreRoadsTest : public testing::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        native = *NativeWosBackend::open(path("wos"));
        db->secondary_wos = WosBackend{native};
    }

    std::optional<std::string> get(std::string_view table, std::string_view key) {
        auto value = engine_get(*db, table, key);
        EXPECT_TRUE(value) << value.error().display();
        if (!value || !*value) return std::nullopt;
        return std::string((*value)->bytes);
    }

    std::shared_ptr<Database> db = testing::open_memory_db();
    std::shared_ptr<NativeWosBackend> native;
};

TEST_F(NativeStoreRoadsTest, FlushedEntriesAreReadFromTheTableFiles) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v" + std::to_string(i)));
    ASSERT_TRUE(flush_table(*db));
    EXPECT_GT(fs::file_size(path("wos/t.wal")), 0u) << "the flush reached the table log";
    EXPECT_TRUE(testing::memory_store(*db).tables.empty()) << "nothing went to the memory store";

    EXPECT_EQ(get("t", "k3"), "v3");
    EXPECT_EQ(*count_table_entries(*db, "t"), 10u);
    EXPECT_EQ(range_table(*db, "t", "k2", "k4")->size(), 2u);
    ASSERT_TRUE(delete_key(*db, "t", "k3"));
    EXPECT_EQ(get("t", "k3"), std::nullopt);
    ASSERT_TRUE(insert_row(*db, "t", "k0", "pending"));
    auto all = scan_table(*db, "t");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 9u);
    EXPECT_EQ(all->front(), (KvPair{"k0", "pending"})) << "the write tier wins";

    // What was flushed survives the store: a new one reads the files.
    ASSERT_TRUE(flush_table(*db));
    db->secondary_wos = WosBackend{*NativeWosBackend::open(path("wos"))};
    native.reset();
    EXPECT_EQ(get("t", "k0"), "pending");
    EXPECT_EQ(get("t", "k3"), std::nullopt);
    EXPECT_EQ(scan_table(*db, "t")->size(), 9u);
    // The delete's version entry (k3 at its timestamp, 00 02) counts too.
    EXPECT_EQ(*count_table_entries(*db, "t"), 10u);
}

TEST_F(NativeStoreRoadsTest, AFlushAlsoMakesEntriesWrittenStraightIntoTheStoreDurable) {
    ASSERT_TRUE(native_wos_insert(*native, "__meta__/schemas", "t", make_shared_bytes("{}")));
    ASSERT_TRUE(flush_table(*db));
    EXPECT_GT(fs::file_size(path("wos/__meta___schemas.wal")), 0u);
}

TEST_F(NativeStoreRoadsTest, ATableRoutedToThePrimaryStoreStaysInMemory) {
    db->wos_routing.insert("mem", false);
    ASSERT_TRUE(insert_row(*db, "mem", "k", "v"));
    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(get("mem", "k"), "v");
    EXPECT_EQ(testing::memory_store(*db).tables.count("mem"), 1u);
    EXPECT_FALSE(fs::exists(path("wos/mem.wos")));
}

}  // namespace
}  // namespace vyk
