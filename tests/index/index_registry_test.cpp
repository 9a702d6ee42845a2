/*
 * Checks the index registry through its free functions and the background worker that applies
 * queued updates. Refused registrations and unregistrations return errors naming the table and
 * column asked for, and leave existing entries alone. A dropped index stops taking inserts and
 * comes back empty when registered again. Removing a row id drops every copy of it and deletes a
 * key whose list empties. Updates sent before the worker is spawned are still applied, in send
 * order, after the sender is destroyed.
 */
#include "index/index_registry.hpp"

#include <gtest/gtest.h>

#include "index/background_worker.hpp"
#include "support/eventually.hpp"

namespace vyk {
namespace {

TEST(IndexRegistryTest, RegistrationErrorsNameTableAndColumn) {
    IndexRegistry registry;
    ASSERT_TRUE(register_index(registry, "t", "key"));
    index_insert(registry, "t", "key", "k", 0);

    // Registering the same table and column a second time is refused with IndexAlreadyExists,
    // which carries both names.
    auto again = register_index(registry, "t", "key");
    ASSERT_FALSE(again);
    const auto* exists = again.error().as<err::IndexAlreadyExists>();
    ASSERT_NE(exists, nullptr);
    EXPECT_EQ(exists->table, "t");
    EXPECT_EQ(exists->column, "key");
    // The row id inserted before the refused call must still read back as the only one.
    EXPECT_EQ(index_row_ids(registry, "t", "key", "k"), std::vector<uint64_t>{0}) << "a refused index changes nothing";

    // Two misses: an unknown column of a known table, and an unknown table; each error names
    // exactly the pair that was asked for.
    for (auto [table, column] : {std::pair{"t", "other"}, std::pair{"never", "key"}}) {
        auto missing = unregister_index(registry, table, column);
        ASSERT_FALSE(missing);
        const auto* not_found = missing.error().as<err::IndexNotFound>();
        ASSERT_NE(not_found, nullptr);
        EXPECT_EQ(not_found->table, table);
        EXPECT_EQ(not_found->column, column);
    }
}

TEST(IndexRegistryTest, DroppedIndexComesBackEmpty) {
    IndexRegistry registry;
    ASSERT_TRUE(register_index(registry, "t", "key"));
    index_insert(registry, "t", "key", "k", 0);
    ASSERT_TRUE(unregister_index(registry, "t", "key"));
    EXPECT_FALSE(has_index(registry, "t", "key"));
    EXPECT_TRUE(registry.tables.contains("t")) << "the table's column map stays";
    EXPECT_EQ(index_row_ids(registry, "t", "key", "k"), std::nullopt);
    // The re-registered index below reads as empty, not as {1}, so this insert into a dropped
    // index must have had no effect.
    index_insert(registry, "t", "key", "k", 1);  // no index: nothing happens

    ASSERT_TRUE(register_index(registry, "t", "key"));
    EXPECT_TRUE(has_index(registry, "t", "key"));
    EXPECT_EQ(index_row_ids(registry, "t", "key", "k"), std::vector<uint64_t>{});
}

TEST(IndexRegistryTest, RemovingARowIdKeepsTheOthersInOrder) {
    IndexRegistry registry;
    ASSERT_TRUE(register_index(registry, "t", "key"));
    // Id 4 is inserted twice; removing 4 takes both copies and leaves 1 and 2 in insertion order.
    for (uint64_t id : {4, 1, 4, 2}) index_insert(registry, "t", "key", "k", id);
    index_remove_row_id(registry, "t", "key", "k", 4);
    EXPECT_EQ(index_row_ids(registry, "t", "key", "k"), (std::vector<uint64_t>{1, 2}));
    index_remove_row_id(registry, "t", "key", "k", 1);
    index_remove_row_id(registry, "t", "key", "k", 2);
    // A column with no index: the call must neither fail nor touch the "key" index.
    index_remove_row_id(registry, "t", "gone", "k", 2);
    const auto index = find_index(registry, "t", "key");
    ReaderLock lock(index->mutex);
    // After 1 and 2 go too, the key itself is gone from entries rather than kept with an empty
    // list.
    EXPECT_EQ(index->entries.size(), 0u) << "an emptied list goes away";
}

TEST(IndexRegistryTest, EachIndexHashesWithItsOwnSeed) {
    HashIndex a, b;
    ReaderLock lock_a(a.mutex), lock_b(b.mutex);
    // Two default-built indexes must not share a seed.
    EXPECT_NE(a.entries.hash_function().seed, b.entries.hash_function().seed);
}

TEST(BackgroundWorkerTest, AppliesQueuedUpdatesAfterTheSenderIsGone) {
    auto registry = std::make_shared<IndexRegistry>();
    ASSERT_TRUE(register_index(*registry, "t", "key"));
    {
        auto [sender, receiver] = new_index_channel();
        for (uint64_t id = 0; id < 100; ++id) sender.send(UpdateIndex{"t", "key", "k", id});
        // The worker starts only after all 100 sends, so it begins with a full queue; the sender
        // is destroyed when this block closes.
        ASSERT_TRUE(spawn_background_worker(std::move(receiver), registry));
    }
    // eventually polls until all 100 ids are present.
    EXPECT_TRUE(testing::eventually([&] { return index_row_ids(*registry, "t", "key", "k")->size() == 100; }));
    auto ids = *index_row_ids(*registry, "t", "key", "k");
    // Ids come back as 0 to 99 in send order.
    for (uint64_t id = 0; id < ids.size(); ++id) EXPECT_EQ(ids[id], id);
}

}  // namespace
}  // namespace vyk
