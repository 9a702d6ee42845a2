/*
 * Tests the catalog record readers and to_json writers. Every reader takes either an object keyed
 * by field name or an array in field order. Unknown object members are skipped, and duplicate
 * record fields are refused. outcome reduces a Result to "accepted" or its Serialization text, so
 * refusals compare as plain strings with their line and column. expect_both_forms parses the
 * object form and the array form of one record and requires both to equal the same value.
 */
#include "catalog/records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vyk {
namespace {

// The refusal text of a failed read, or "accepted".
template <class T>
std::string outcome(const Result<T>& result) {
    if (result) return "accepted";
    // template is needed because error() depends on T. When the error is another variant, as
    // returns null and the display text is shown under a marker prefix, so no expected refusal can
    // match it.
    const auto* serialization = result.error().template as<err::Serialization>();
    return serialization ? serialization->text : "wrong variant: " + result.error().display();
}

// ASSERT in this void helper returns only from the helper, so a failing record does not stop the
// later checks in the calling test.
template <class T>
void expect_both_forms(Result<T> (*parse)(std::string_view), std::string_view object, std::string_view array,
                       const T& expected) {
    auto from_object = parse(object);
    ASSERT_TRUE(from_object) << outcome(from_object);
    EXPECT_EQ(*from_object, expected);
    auto from_array = parse(array);
    ASSERT_TRUE(from_array) << outcome(from_array);
    EXPECT_EQ(*from_array, expected);
}

TEST(CatalogRecordsTest, EachRecordReadsFromObjectAndArray) {
    expect_both_forms<SchemaMetadata>(
        parse_schema_metadata,
        R"({"table_name":"t","fields":[{"name":"id","data_type":"Int64","nullable":false}],"metadata":{"k":"v"}})",
        R"(["t",[["id","Int64",false]],{"k":"v"}])",
        SchemaMetadata{"t", {{"id", "Int64", false}}, {{"k", "v"}}});
    // The object keys come in any order, while the array follows field order: "i","t","key" fill
    // index_name, table_name, column_name.
    expect_both_forms<IndexMetadata>(parse_index_metadata,
                                     R"({"column_name":"key","index_name":"i","table_name":"t"})",
                                     R"(["i","t","key"])", IndexMetadata{"i", "t", "key"});
    // The operation is an externally tagged unit variant {"Delete":null}. created_at is 2^64-1,
    // the largest value a u64 field accepts.
    expect_both_forms<Trigger>(
        parse_trigger,
        R"({"name":"tr","timing":"After","operation":{"Delete":null},"table":"t","for_each":"Statement",
            "condition":"x > 1","body":["DELETE FROM u"],"created_at":18446744073709551615})",
        R"(["tr","After",{"Delete":null},"t","Statement","x > 1",["DELETE FROM u"],18446744073709551615])",
        Trigger{"tr", TriggerTiming::After, TriggerOperation::Delete, "t", TriggerForEach::Statement, "x > 1",
                {"DELETE FROM u"}, UINT64_MAX});
    // Within one parameters list, each element may use either form on its own, and object keys may
    // be reordered.
    expect_both_forms<StoredProcedure>(
        parse_stored_procedure,
        R"({"name":"p","parameters":[{"name":"a","data_type":"INT"},["b","TEXT"]],"body":["SELECT 1"],"created_at":7})",
        R"(["p",[["a","INT"],{"data_type":"TEXT","name":"b"}],["SELECT 1"],7])",
        StoredProcedure{"p", {{"a", "INT"}, {"b", "TEXT"}}, {"SELECT 1"}, 7});
    // A null next_run reads as nullopt in both forms.
    expect_both_forms<Schedule>(
        parse_schedule,
        R"({"name":"s","cron_expr":"0 * * * * *","sql_body":["A","B"],"enabled":true,"created_at":1,"last_run":2,"next_run":null})",
        R"(["s","0 * * * * *",["A","B"],true,1,2,null])",
        Schedule{"s", "0 * * * * *", {"A", "B"}, true, 1, 2, std::nullopt});
}

// In the object form, an absent optional field becomes nullopt. In the array form every position
// must be present, with null standing for an absent value.
TEST(CatalogRecordsTest, OptionalFieldsMayBeLeftOutOfTheObjectFormOnly) {
    auto trigger = parse_trigger(
        R"({"name":"n","timing":"Before","operation":"Insert","table":"t","for_each":"Row","body":[],"created_at":0})");
    ASSERT_TRUE(trigger) << outcome(trigger);
    EXPECT_FALSE(trigger->condition.has_value());
    auto trigger_array = parse_trigger(R"(["n","Before","Insert","t","Row",null,[],0])");
    ASSERT_TRUE(trigger_array) << outcome(trigger_array);
    EXPECT_EQ(*trigger_array, *trigger);
    // Leaving condition out shifts the body [] into condition's slot, so the refusal points at
    // that '[' at column 34.
    EXPECT_EQ(outcome(parse_trigger(R"(["n","Before","Insert","t","Row",[],0])")),
              "invalid type: sequence, expected a string at line 1 column 34");

    auto schedule = parse_schedule(R"({"name":"s","cron_expr":"c","sql_body":[],"enabled":false,"created_at":3})");
    ASSERT_TRUE(schedule) << outcome(schedule);
    EXPECT_FALSE(schedule->last_run.has_value());
    EXPECT_FALSE(schedule->next_run.has_value());
    // Schedule's optional fields cannot be dropped from the array. Five elements are refused at
    // the closing bracket, column 20.
    EXPECT_EQ(outcome(parse_schedule(R"(["s","c",[],false,3])")),
              "invalid length 5, expected struct Schedule with 7 elements at line 1 column 20");

    // A schema's metadata may be left out of both forms, but is never null.
    auto schema = parse_schema_metadata(R"({"table_name":"t","fields":[]})");
    ASSERT_TRUE(schema) << outcome(schema);
    EXPECT_EQ(*schema, (SchemaMetadata{"t", {}, {}}));
    // Unlike Schedule, a two-element array is accepted here, with metadata left as an empty map.
    auto short_array = parse_schema_metadata(R"(["t",[["id","Int64",false]]])");
    ASSERT_TRUE(short_array) << outcome(short_array);
    EXPECT_EQ(*short_array, (SchemaMetadata{"t", {{"id", "Int64", false}}, {}}));
    // Only the trailing metadata may be omitted; dropping fields as well is refused by length.
    EXPECT_EQ(outcome(parse_schema_metadata(R"(["t"])")),
              "invalid length 1, expected struct SchemaMetadata with 3 elements at line 1 column 5");
    EXPECT_EQ(outcome(parse_schema_metadata(R"({"table_name":"t","fields":[],"metadata":null})")),
              "invalid type: null, expected a map at line 1 column 42");
}

// "owner" and "extra" are unknown and skipped whole. The duplicate "p" inside the metadata map
// keeps the last value, "r", whereas a duplicate record field is refused.
TEST(CatalogRecordsTest, UnknownMembersAreSkippedAtAnyDepth) {
    auto schema = parse_schema_metadata(
        R"({"owner":{"deep":[1,2,3,{"x":[true,null,-1.5e3,"s\"}"]}]},"table_name":"t","fields":[
            {"name":"a","extra":[[[]]],"data_type":"Utf8","nullable":true}],"metadata":{"p":"q","p":"r"}})");
    ASSERT_TRUE(schema) << outcome(schema);
    EXPECT_EQ(*schema, (SchemaMetadata{"t", {{"a", "Utf8", true}}, {{"p", "r"}}}));

    // A skipped value is consumed without recursion, however deep it nests.
    const size_t depth = 200000;
    // 200000 levels is far past the reader's nesting limit, yet skipping an unknown member accepts
    // it.
    std::string deep = R"({"junk":)" + std::string(depth, '[') + std::string(depth, ']') +
                       R"(,"index_name":"i","table_name":"t","column_name":"c"})";
    EXPECT_EQ(outcome(parse_index_metadata(deep)), "accepted");
    // The brackets never close, so the comma after them is refused where a value is expected. Only
    // the prefix is compared, leaving out the long column number.
    deep = R"({"junk":)" + std::string(depth, '[') + R"(,"index_name":"i"})";
    EXPECT_EQ(outcome(parse_index_metadata(deep)).substr(0, 16), "expected value a");
}

TEST(CatalogRecordsTest, RefusalsNameTheFieldAndPosition) {
    struct Case {
        std::function<std::string(std::string_view)> read;
        std::string json;
        std::string refusal;
    };
    const auto trigger = [](std::string_view j) { return outcome(parse_trigger(j)); };
    const auto procedure = [](std::string_view j) { return outcome(parse_stored_procedure(j)); };
    const auto schedule = [](std::string_view j) { return outcome(parse_schedule(j)); };
    const auto schema = [](std::string_view j) { return outcome(parse_schema_metadata(j)); };
    const auto index = [](std::string_view j) { return outcome(parse_index_metadata(j)); };
    // The timing and created_at are left out so each case appends its own. Expected columns count
    // from the start of this head.
    const std::string trigger_head = R"({"name":"n","operation":"Insert","table":"t","for_each":"Row","body":[],)";
    const std::string schedule_head = R"({"name":"s","cron_expr":"c","sql_body":[],"enabled":true,)";
    const std::vector<Case> cases = {
        {procedure, "", "EOF while parsing a value at line 1 column 0"},
        {procedure, "  \n ", "EOF while parsing a value at line 2 column 1"},
        {trigger, "{}", "missing field `name` at line 1 column 2"},
        {schema, R"({"table_name":"a","table_name":"b","fields":[]})",
         "duplicate field `table_name` at line 1 column 31"},
        {schema, R"({"table_name":"t","fields":[{"name":"a","data_type":"Int64"}]})",
         "missing field `nullable` at line 1 column 60"},
        {schema, R"({"table_name":"t","fields":[{"name":"a","data_type":"Int64","nullable":"true"}]})",
         "invalid type: string \"true\", expected a boolean at line 1 column 72"},
        {schema, "{\"table_name\":\"t\",\n\"fields\":{}}", "invalid type: map, expected a sequence at line 2 column 10"},
        {schema, "7", "invalid type: integer `7`, expected struct SchemaMetadata at line 1 column 1"},
        {index, R"(["i","t"])", "invalid length 2, expected struct IndexMetadata with 3 elements at line 1 column 9"},
        {index, R"(["i","t","c","d"])", "trailing characters at line 1 column 13"},
        {index, R"(["i","t","c"] x)", "trailing characters at line 1 column 15"},
        {index, "\"i\"", "invalid type: string \"i\", expected struct IndexMetadata at line 1 column 1"},
        {index, "[\"i\xff\",\"t\",\"c\"]", "invalid unicode code point at line 1 column 4"},
        {trigger, trigger_head + R"("timing":"before","created_at":1})",
         "unknown variant `before`, expected `Before` or `After` at line 1 column 89"},
        {trigger, trigger_head + R"("timing":{"After":1},"created_at":1})",
         "invalid type: integer `1`, expected unit variant at line 1 column 91"},
        {trigger, trigger_head + R"("timing":{},"created_at":1})",
         "invalid length 0, expected map with a single key at line 1 column 83"},
        {trigger, trigger_head + R"("timing":{"After":null,"Before":null},"created_at":1})",
         "expected a map with a single key at line 1 column 104"},
        {trigger, trigger_head + R"("timing":3,"created_at":1})",
         "invalid type: integer `3`, expected variant identifier at line 1 column 82"},
        {trigger, R"({"name":"n","timing":"After","operation":"Upsert","table":"t","for_each":"Row","body":[],"created_at":1})",
         "unknown variant `Upsert`, expected one of `Insert`, `Update`, `Delete` at line 1 column 49"},
        {trigger, R"({"name":"n","timing":"After","operation":"Insert","table":"t","for_each":"Row","body":"x","created_at":1})",
         "invalid type: string \"x\", expected a sequence at line 1 column 87"},
        {procedure, R"({"name":"p","parameters":[],"body":"SELECT 1","created_at":1})",
         "invalid type: string \"SELECT 1\", expected a sequence at line 1 column 36"},
        {schedule, R"({"name":"s","cron_expr":"c","sql_body":"A","enabled":true,"created_at":1})",
         "invalid type: string \"A\", expected a sequence at line 1 column 40"},
        {schedule, schedule_head + R"("created_at":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 71"},
        {schedule, schedule_head + R"("created_at":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 71"},
        {schedule, schedule_head + R"("created_at":1e3})",
         "invalid type: floating point `1e3`, expected u64 at line 1 column 71"},
        {schedule, schedule_head + R"("created_at":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 71"},
        {schedule, schedule_head + R"("created_at":1,"last_run":true})",
         "invalid type: boolean `true`, expected u64 at line 1 column 84"},
    };
    // Variant names are case-sensitive and take a bare string or a one-key map. A unit variant's
    // map value must be null, and a map with zero or two keys is refused. u64 fields refuse
    // negatives, fractions, exponent forms even when integral (1e3), and 2^64.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.refusal) << c.json;
}

// Writers emit no whitespace and keep field order. Only the quote, backslash and control bytes are
// escaped, while '/', 0x7f and UTF-8 bytes are written as they are.
TEST(CatalogRecordsTest, WritersProduceCompactJsonThatReadsBack) {
    const SchemaMetadata schema{
        "t\"\\", {{"id", "Int64", false}, {"n\xc3\xa9\x7f/", "Utf8", true}}, {{"vyk_table_policy", "{\"a\":1}"}}};
    const std::string json = to_json(schema);
    EXPECT_EQ(json,
              R"({"table_name":"t\"\\","fields":[{"name":"id","data_type":"Int64","nullable":false},)"
              "{\"name\":\"n\xc3\xa9\x7f/\",\"data_type\":\"Utf8\",\"nullable\":true}],"
              R"("metadata":{"vyk_table_policy":"{\"a\":1}"}})");
    auto back = parse_schema_metadata(json);
    ASSERT_TRUE(back) << outcome(back);
    EXPECT_EQ(*back, schema);

    // A default record still writes every key, with an empty string, list and map.
    EXPECT_EQ(to_json(SchemaMetadata{}), R"({"table_name":"","fields":[],"metadata":{}})");

    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const IndexMetadata index{controls, "t", "key"};
    EXPECT_EQ(to_json(index),
              R"({"index_name":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f",)"
              R"("table_name":"t","column_name":"key"})");
    auto index_back = parse_index_metadata(to_json(index));
    ASSERT_TRUE(index_back) << outcome(index_back);
    EXPECT_EQ(*index_back, index);

    const DroppedTable dropped{"t", {"t__shard_0", "t__shard_1"}};
    EXPECT_EQ(to_json(dropped), R"({"table_name":"t","storage_tables":["t__shard_0","t__shard_1"]})");
    // DroppedTable has no object-only field, so its writer output serves as the object form.
    expect_both_forms<DroppedTable>(parse_dropped_table, to_json(dropped), R"(["t",["t__shard_0","t__shard_1"]])",
                                    dropped);
}

}  // namespace
}  // namespace vyk
