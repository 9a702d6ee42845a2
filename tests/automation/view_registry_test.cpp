#include <gtest/gtest.h>

#include <set>

#include "automation/view_registry.hpp"

namespace vyk {
namespace {

using namespace std::chrono_literals;

TEST(PlainViewsTest, NamesAreComparedLowerCased) {
    ViewMap views;
    register_view(views, "Recent", "SELECT 1");
    EXPECT_TRUE(has_view(views, "RECENT"));
    EXPECT_EQ(views.get("recent")->query, "SELECT 1");
    EXPECT_EQ(views.get("recent")->name, "Recent");
    register_view(views, "recent", "SELECT 2");  // replaces, name and all
    EXPECT_EQ(views.get("recent")->query, "SELECT 2");
    EXPECT_EQ(views.get("recent")->name, "recent");
    EXPECT_TRUE(unregister_view(views, "recent"));
    EXPECT_FALSE(has_view(views, "recent"));
    auto missing = unregister_view(views, "Recent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "invalid arguments: 뷰 'Recent' 를 찾을 수 없음");
}

TEST(MaterializedViewsTest, SourceTables) {
    struct Case {
        const char* sql;
        std::vector<std::string> sources;
    };
    const Case cases[] = {
        {"SELECT * FROM t JOIN U ON t.id = U.id WHERE t.k IN (SELECT k FROM w)", {"t", "u", "w"}},
        {"select * from a, b", {"a"}},
        {"SELECT * FROM (SELECT x FROM c) AS s", {"c"}},
        {"SELECT * FROM t;", {"t"}},
        {"SELECT * FROM Ünits\tjoin t join t", {"t", "ünits"}},
        {"SELECT 1", {}},
        {"SELECT * FROM", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(materialized_view_sources(c.sql), c.sources) << c.sql;
}

class MaterializedViewFlowTest : public ::testing::Test {
protected:
    MaterializedViewRegistry registry;
    columnar::SchemaRef schema = std::make_shared<const columnar::Schema>(std::vector<columnar::FieldRef>{});
    std::vector<columnar::RecordBatchRef> batches = {columnar::RecordBatch::empty(schema)};

    // Stores a refresh of the definition registered under `name` now.
    Status store(std::string_view name) {
        return store_view_batches(registry, name, find_materialized_view(registry, name), {schema, batches});
    }

    std::optional<std::string> sql_of(std::string_view name) {
        MaterializedViewRef view = find_materialized_view(registry, name);
        if (!view) return std::nullopt;
        return view->read([](const MaterializedView& v) { return v.sql; });
    }

    // The stored batches when the result is fresh at `at`; its schema is the one stored.
    std::optional<std::vector<columnar::RecordBatchRef>> read_at(std::string_view name,
                                                                 std::chrono::steady_clock::time_point at) {
        auto fresh = read_materialized_view(registry, name, at);
        if (!fresh) return std::nullopt;
        EXPECT_EQ(fresh->result.schema, schema);
        return fresh->result.batches;
    }

    std::optional<std::vector<columnar::RecordBatchRef>> read(std::string_view name,
                                                              std::chrono::steady_clock::duration later = 0s) {
        return read_at(name, std::chrono::steady_clock::now() + later);
    }
};

TEST_F(MaterializedViewFlowTest, NeverRefreshedRefreshedAndDropped) {
    register_materialized_view(registry, "M", "SELECT * FROM t", std::nullopt);
    EXPECT_EQ(sql_of("m"), "SELECT * FROM t");
    EXPECT_EQ(materialized_view_name(registry, "m"), "M");
    EXPECT_FALSE(read("m"));  // no result yet

    ASSERT_TRUE(store("m"));
    EXPECT_EQ(read("M"), batches);
    EXPECT_FALSE(read("other"));
    EXPECT_EQ(read("m", 1000h), batches);  // without REFRESH EVERY it stays fresh

    // Registering the name again drops the stored result.
    register_materialized_view(registry, "m", "SELECT * FROM t", std::nullopt);
    EXPECT_FALSE(read("m"));

    EXPECT_TRUE(remove_materialized_view(registry, "M"));
    EXPECT_FALSE(remove_materialized_view(registry, "m"));
    EXPECT_FALSE(sql_of("m"));
    auto gone = store("Mv");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "invalid arguments: 'Mv' 구체화된 뷰를 찾을 수 없음");
}

// A refresh's result goes only to the definition whose SQL it ran: not to
// one registered under the name while it ran, nor anywhere once the name is
// gone.
TEST_F(MaterializedViewFlowTest, AResultGoesOnlyToTheDefinitionThatGaveIt) {
    register_materialized_view(registry, "m", "SELECT * FROM old", std::nullopt);
    const MaterializedViewRef refreshed = find_materialized_view(registry, "m");
    register_materialized_view(registry, "M", "SELECT * FROM new", std::nullopt);
    auto replaced = store_view_batches(registry, "m", refreshed, {schema, batches});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().display(), "invalid arguments: 'm' 구체화된 뷰를 찾을 수 없음");
    EXPECT_FALSE(read("m"));
    ASSERT_TRUE(remove_materialized_view(registry, "m"));
    EXPECT_FALSE(store_view_batches(registry, "m", refreshed, {schema, batches}));
}

TEST_F(MaterializedViewFlowTest, RefreshEveryBoundsFreshness) {
    register_materialized_view(registry, "never", "SELECT * FROM t", 0);
    register_materialized_view(registry, "minute", "SELECT * FROM t", 60);
    ASSERT_TRUE(store("never"));
    // The result's age is taken from the moment it was stored, which lies
    // between these two readings of the clock.
    const auto before_store = std::chrono::steady_clock::now();
    ASSERT_TRUE(store("minute"));
    const auto after_store = std::chrono::steady_clock::now();
    EXPECT_FALSE(read("never"));
    EXPECT_EQ(read("minute"), batches);
    EXPECT_EQ(read_at("minute", before_store + 59s + 999ms), batches);
    EXPECT_FALSE(read_at("minute", after_store + 60s));
}

class ViewMarkingTest : public ::testing::Test {
protected:
    MaterializedViewRegistry registry;

    std::set<std::string> due() {
        MutexLock lock(registry.due_mutex);
        return std::exchange(registry.due, {});
    }
};

TEST_F(ViewMarkingTest, MarksTheViewsBuiltOnTheBaseName) {
    register_materialized_view(registry, "By_Day", "SELECT * FROM Orders", std::nullopt);
    register_materialized_view(registry, "both", "SELECT * FROM orders JOIN items ON 1 = 1", std::nullopt);
    register_materialized_view(registry, "unrelated", "SELECT * FROM items", std::nullopt);
    register_materialized_view(registry, "Überblick", "SELECT * FROM Übersicht", std::nullopt);
    // Over a table named before names holding a marker were refused.
    register_materialized_view(registry, "old", "SELECT * FROM x__shard_y", std::nullopt);
    const struct {
        const char* written;
        std::set<std::string> due;
    } cases[] = {
        {"orders", {"by_day", "both"}},
        {"ORDERS__shard_1", {"by_day", "both"}},  // a shard child counts for its parent
        {"orders__p_part_0", {}},                  // a partition child keeps its own name
        {"orders__shard_01", {}},                  // no shard: no call makes this name
        {"x__shard_y__shard_2", {"old"}},          // the last marker ends the table's name
        {"x__shard_y", {"old"}},
        {"orders_archive", {}},
        {"Items", {"both", "unrelated"}},
        {"ÜBERSICHT", {"überblick"}},
    };
    for (const auto& c : cases) {
        update_dependent_views(registry, c.written);
        EXPECT_EQ(due(), c.due) << c.written;
    }
}

TEST_F(ViewMarkingTest, DroppingAViewKeepsItsMark) {
    register_materialized_view(registry, "v", "SELECT * FROM t", std::nullopt);
    update_dependent_views(registry, "t");
    EXPECT_TRUE(remove_materialized_view(registry, "v"));
    update_dependent_views(registry, "t");
    EXPECT_EQ(due(), std::set<std::string>{"v"});
}

}  // namespace
}  // namespace vyk
