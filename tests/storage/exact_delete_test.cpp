// The removals garbage collection makes: a key goes only while it holds
// exactly the value the collection read, compared as readers see it (opened,
// for a sealed store) under the lock that orders the store's writes, so a
// value written since stays.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "crypto/encryption_config.hpp"
#include "storage/encrypted_native_wos.hpp"
#include "storage/table_entries.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "support/scratch_dir.hpp"

namespace vyk {
namespace {

class ExactDeleteTest : public testing::ScratchDirTest {};

TEST_F(ExactDeleteTest, EveryStoreRemovesOnlyTheValueItIsGiven) {
    std::array<uint8_t, AeadKey::kSize> key;
    key.fill(0x5a);
    auto native = NativeWosBackend::open(path("plain"));
    auto sealed = NativeWosBackend::open(path("sealed"));
    ASSERT_TRUE(native && sealed);
    const std::pair<const char*, WosBackend> stores[] = {
        {"memory", new_memory_backend()},
        {"native", WosBackend{*native}},
        {"sealed", WosBackend{std::make_shared<const EncryptedNativeWos>(EncryptedNativeWos{
                       *sealed, {AeadAlgorithm::AesGcmSiv, AeadKey(key)}})}},
    };
    for (const auto& [name, store] : stores) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(wos_insert(store, "t", "k", "held"));
        EXPECT_FALSE(*wos_delete_exact(store, "t", "k", "other"));
        EXPECT_FALSE(*wos_delete_exact(store, "t", "k", "hel"));
        EXPECT_FALSE(*wos_delete_exact(store, "t", "absent", "held"));
        ASSERT_TRUE(wos_get(store, "t", "k").value().has_value());
        EXPECT_TRUE(*wos_delete_exact(store, "t", "k", "held"));
        EXPECT_FALSE(wos_get(store, "t", "k").value().has_value());
    }
}

// In the write tier a key may hold a value in the active map over an older
// one in the map a flush froze; each goes only when it is the value given.
TEST_F(ExactDeleteTest, TheWriteTierComparesEachMapOnItsOwn) {
    TableEntries entries;
    entries.put("k", "frozen");
    entries.freeze();
    entries.put("k", "active");
    EXPECT_FALSE(entries.erase_exact("k", "neither"));
    EXPECT_TRUE(entries.erase_exact("k", "frozen"));
    EXPECT_EQ(entries.get("k")->bytes, "active");
    EXPECT_EQ(entries.frozen_entries().size(), 0u);
    EXPECT_TRUE(entries.erase_exact("k", "active"));
    EXPECT_FALSE(entries.get("k").has_value());

    VersionStore tier = new_skiplist_store();
    ASSERT_TRUE(version_store_insert(tier, "t", "k", "v"));
    EXPECT_FALSE(*version_store_delete_exact(tier, "t", "k", "w"));
    EXPECT_TRUE(*version_store_delete_exact(tier, "t", "k", "v"));
    EXPECT_FALSE(version_store_get(tier, "t", "k").value().has_value());
}

}  // namespace
}  // namespace vyk
