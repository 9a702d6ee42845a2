/*
 * Tests the materialized-view refresh loop. The loop runs on its own thread, and its callback
 * records each statement instead of executing it. TearDown closes the registry before joining, so
 * the loop returns. Otherwise join would wait for ever.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "automation/view_refresher.hpp"
#include "support/eventually.hpp"
#include "support/memory_db.hpp"

namespace vyk {
namespace {

using testing::eventually;
using testing::open_memory_db;

// An in-memory database with a refresher running on a thread of the test,
// which records the statements it runs.
class ViewRefresherTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = open_memory_db();
    std::shared_ptr<MaterializedViewRegistry> registry = db->materialized_views;
    std::mutex mutex;
    std::vector<std::string> ran;
    std::thread refresher;

    void SetUp() override {
        registry->refresh_delay_ms = 0;
        // Only a weak pointer to the database goes to the loop, so resetting db in a test can end
        // the loop.
        refresher = std::thread([this, weak = std::weak_ptr(db)] {
            refresh_loop(registry, weak, [this](Database&, std::string_view sql) {
                std::lock_guard lock(mutex);
                ran.emplace_back(sql);
                return Status{};
            });
        });
    }
    void TearDown() override {
        // A test that has already joined the thread leaves it unjoinable, and TearDown then does
        // nothing.
        if (refresher.joinable()) {
            close_view_registry(*registry);
            refresher.join();
        }
    }
    std::vector<std::string> statements() {
        std::lock_guard lock(mutex);
        return ran;
    }
};

TEST_F(ViewRefresherTest, RefreshesTheViewsAWriteMarks) {
    register_materialized_view(*registry, "Totals", "SELECT * FROM t", std::nullopt);
    register_materialized_view(*registry, "other", "SELECT * FROM u", std::nullopt);
    // A write to a shard of t marks only the view over t. The statement names that view in lower
    // case, and the view over u gets no statement.
    ASSERT_TRUE(insert_row(*db, "t__shard_1", "k", "v"));
    ASSERT_TRUE(eventually([&] { return !statements().empty(); }));
    EXPECT_EQ(statements(), std::vector<std::string>{"REFRESH MATERIALIZED VIEW totals"});
}

TEST_F(ViewRefresherTest, EndsWhenItFindsTheDatabaseGoneAtARefresh) {
    register_materialized_view(*registry, "v", "SELECT * FROM t", std::nullopt);
    db.reset();
    // Marks a view after the database is gone: the loop returns without calling the callback, so
    // join completes.
    update_dependent_views(*registry, "t");
    refresher.join();
    EXPECT_TRUE(statements().empty());
}

}  // namespace
}  // namespace vyk
