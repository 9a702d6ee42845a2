/*
 * Pins the text form of a database snapshot. It checks write_snapshot's exact layout,
 * byte-for-byte round trips through parse_snapshot, the looser forms the reader also takes, and
 * the exact wording and position of each refusal. The lines helper builds expected text from
 * depth-and-text pairs. outcome turns a parse into either "accepted" or its serialization error
 * text, so refusal cases compare as plain strings. A snapshot has five members, written in the
 * order version, schemas, indexes, tables, row_counters.
 */
#include "storage/backup/snapshot_format.hpp"

#include <gtest/gtest.h>

namespace vyk {
namespace {

// Joins lines given as (depth, text) with two spaces of indentation per level
// and no line feed after the last.
std::string lines(std::initializer_list<std::pair<int, std::string_view>> layout) {
    std::string out;
    for (const auto& [depth, text] : layout) {
        // The separator goes before every line but the first, so the result ends without a line
        // feed.
        if (!out.empty()) out += '\n';
        out.append(2 * depth, ' ');
        out += text;
    }
    return out;
}

std::string outcome(std::string_view text) {
    auto result = parse_snapshot(text);
    if (result) return "accepted";
    // Every failure here is expected to be a serialization error, and its text is returned
    // unchanged.
    return result.error().as<err::Serialization>()->text;
}

TEST(SnapshotFormatTest, EmptySnapshotIsSevenLines) {
    // An empty map is written as {} on its member's line, and each level is indented by two
    // spaces.
    const std::string expected = lines({{0, "{"},
                                        {1, R"("version": 1,)"},
                                        {1, R"("schemas": {},)"},
                                        {1, R"("indexes": {},)"},
                                        {1, R"("tables": {},)"},
                                        {1, R"("row_counters": {})"},
                                        {0, "}"}});
    EXPECT_EQ(write_snapshot(DatabaseSnapshot{}), expected);
    auto back = parse_snapshot(expected);
    ASSERT_TRUE(back) << back.error().display();
    // The written text reads back to an equal empty snapshot.
    EXPECT_EQ(*back, DatabaseSnapshot{});
}

TEST(SnapshotFormatTest, WritesEveryByteOnALineOfItsOwn) {
    DatabaseSnapshot snapshot;
    snapshot.schemas["t"] = SchemaMetadata{"", {{"k", "Binary", false}}, {}};
    snapshot.indexes["i"] = {"t", "key"};
    // Byte strings are written as arrays of decimal byte values, one per line. An empty one is []
    // on a single line, and each entry is a two-element array of key then value.
    snapshot.tables["t"].entries = {{"\x01", "\x02\x03"}, {"", ""}};
    snapshot.row_counters["t"] = 1;
    // Each field is an object of name, data_type and nullable, and an index is a two-string array
    // of table and column.
    const std::string expected = lines({
        {0, "{"},          {1, R"("version": 1,)"},     {1, R"("schemas": {)"},
        {2, R"("t": {)"},  {3, R"("table_name": "",)"}, {3, R"("fields": [)"},
        {4, "{"},          {5, R"("name": "k",)"},      {5, R"("data_type": "Binary",)"},
        {5, R"("nullable": false)"},                    {4, "}"},
        {3, "],"},         {3, R"("metadata": {})"},    {2, "}"},
        {1, "},"},         {1, R"("indexes": {)"},      {2, R"("i": [)"},
        {3, R"("t",)"},    {3, R"("key")"},             {2, "]"},
        {1, "},"},         {1, R"("tables": {)"},       {2, R"("t": {)"},
        {3, R"("entries": [)"},                         {4, "["},
        {5, "["},          {6, "1"},                    {5, "],"},
        {5, "["},          {6, "2,"},                   {6, "3"},
        {5, "]"},          {4, "],"},                   {4, "["},
        {5, "[],"},        {5, "[]"},                   {4, "]"},
        {3, "]"},          {2, "}"},                    {1, "},"},
        {1, R"("row_counters": {)"},                    {2, R"("t": 1)"},
        {1, "}"},          {0, "}"},
    });
    EXPECT_EQ(write_snapshot(snapshot), expected);
}

TEST(SnapshotFormatTest, AwkwardNamesAndAllByteValuesRoundTrip) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    DatabaseSnapshot snapshot;
    // The name holds a quote, a backslash followed by n, a real line feed, control bytes, DEL, a
    // slash and non-ASCII UTF-8 bytes.
    const std::string odd_name = "q\"b\\n\n\x01\x1f\x7f/\xc3\xa9";
    snapshot.schemas[odd_name] = SchemaMetadata{"", {{"c", "Utf8", true}}, {{"vyk_table_policy", "{\"tier\":1}"}}};
    snapshot.indexes[odd_name] = {odd_name, "key"};
    snapshot.tables[odd_name].entries = {{"", every_byte}, {every_byte, ""}};
    // A table with no entries still round trips as a member of tables.
    snapshot.tables["empty"] = {};
    // The largest u64 counter must survive the text round trip.
    snapshot.row_counters[odd_name] = UINT64_MAX;
    snapshot.row_counters["__meta__/schemas"] = 0;

    const std::string text = write_snapshot(snapshot);
    EXPECT_NE(text.find(R"("q\"b\\n\n\u0001\u001f)" "\x7f/\xc3\xa9\": {"), std::string::npos);
    auto back = parse_snapshot(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, snapshot);
}

TEST(SnapshotFormatTest, ReaderAcceptsArrayFormsUnknownMembersAndRepeatedMapNames) {
    // The array form is positional: version, schemas, indexes, tables, row_counters. A schema is
    // [table_name, fields] with each field as an array, and its metadata may be left out. The
    // array [[1], [2, 3]] is one entry, with key byte 1 and value bytes 2 and 3.
    auto from_arrays = parse_snapshot(
        R"( [1, {"t": ["", [["k", "Int64", false]]]}, {"i": ["t", "key"]}, {"t": [[[[1], [2, 3]]]]}, {"t": 2}] )");
    ASSERT_TRUE(from_arrays) << from_arrays.error().display();
    DatabaseSnapshot expected;
    expected.schemas["t"] = SchemaMetadata{"", {{"k", "Int64", false}}, {}};
    expected.indexes["i"] = {"t", "key"};
    expected.tables["t"].entries = {{"\x01", "\x02\x03"}};
    expected.row_counters["t"] = 2;
    EXPECT_EQ(*from_arrays, expected);

    // Members may come in any order, and unknown members are skipped whatever they hold. A
    // repeated map name keeps its last value, so t counts 2 and holds the second table. A missing
    // metadata member reads as empty.
    auto with_extras = parse_snapshot(
        R"({"comment": {"any": [1, "x", null, [[{}]]]}, "row_counters": {"t": 1, "t": 2}, "tables": {"t": {"entries": [[[9], []]]}, "t": {"entries": [[[1], [2, 3]]], "note": 0}},
            "indexes": {"i": ["t", "key"]}, "schemas": {"t": {"fields": [{"nullable": false, "name": "k", "data_type": "Int64"}], "table_name": "ignored"}}, "version": 1})");
    ASSERT_TRUE(with_extras) << with_extras.error().display();
    expected.schemas["t"].table_name = "ignored";
    EXPECT_EQ(*with_extras, expected);
}

TEST(SnapshotFormatTest, ReaderRefusals) {
    // Everything after version in a valid object. Cutting its last two characters drops the
    // closing braces, so a counter can be spliced into row_counters.
    const std::string tail = R"("schemas": {}, "indexes": {}, "tables": {}, "row_counters": {}})";
    // Each refusal reports the column where parsing stopped: a missing member at the closing
    // brace, and a repeated struct member at the repeat, unlike the repeated map names above.
    // version must fit u32, and the array form needs exactly five elements. An entry with three
    // parts or a byte over 255 is refused. Counters must be non-negative integers. A second
    // closing brace after the object is trailing text, and a leading byte-order mark is refused at
    // column 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"schemas": {}, "indexes": {}, "tables": {}, "row_counters": {}})",
         "missing field `version` at line 1 column 64"},
        {R"({"version": 1, "indexes": {}, "tables": {}, "row_counters": {}})",
         "missing field `schemas` at line 1 column 63"},
        {R"({"version": 1, "schemas": {}, "tables": {}, "row_counters": {}})",
         "missing field `indexes` at line 1 column 63"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "row_counters": {}})",
         "missing field `tables` at line 1 column 64"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {}})", "missing field `row_counters` at line 1 column 58"},
        {R"({"version": 1, "tables": {}, )" + tail, "duplicate field `tables` at line 1 column 68"},
        {R"({"version": 4294967296, )" + tail,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
        {R"([1, {}, {}, {}])", "invalid length 4, expected struct DatabaseSnapshot with 5 elements at line 1 column 15"},
        {R"([1, {}, {}, {}, {}, {}])", "trailing characters at line 1 column 20"},
        {R"({"version": 1, "schemas": {}, "indexes": {"i": ["t"]}, "tables": {}, "row_counters": {}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 52"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {"t": {"entries": [[[1], [2], [3]]]}}, "row_counters": {}})",
         "trailing characters at line 1 column 85"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {"t": {"entries": [[[256], []]]}}, "row_counters": {}})",
         "invalid value: integer `256`, expected u8 at line 1 column 77"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {"t": {"entries": [["ab", []]]}}, "row_counters": {}})",
         "invalid type: string \"ab\", expected a sequence at line 1 column 76"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {"t": []}, "row_counters": {}})",
         "invalid length 0, expected struct TableData with 1 element at line 1 column 63"},
        {R"({"version": 1, "schemas": {}, "indexes": {}, "tables": {"t": 5}, "row_counters": {}})",
         "invalid type: integer `5`, expected struct TableData at line 1 column 62"},
        {R"({"version": 1, "schemas": {"t": null}, "indexes": {}, "tables": {}, "row_counters": {}})",
         "invalid type: null, expected struct SchemaMetadata at line 1 column 33"},
        {R"({"version": 1, "schemas": {"t": {"table_name": "", "fields": [1]}}, "indexes": {}, "tables": {}, "row_counters": {}})",
         "invalid type: integer `1`, expected struct FieldMetadata at line 1 column 63"},
        {R"({"version": 1, )" + tail.substr(0, tail.size() - 2) + R"("t": -1}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 82"},
        {R"({"version": 1, )" + tail.substr(0, tail.size() - 2) + R"("t": 1.5}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 82"},
        {R"({"version": 1, )" + tail + "\n}", "trailing characters at line 2 column 1"},
        {"\xef\xbb\xbf{\"version\": 1, " + tail, "expected value at line 1 column 1"},
        {"null", "invalid type: null, expected struct DatabaseSnapshot at line 1 column 1"},
    };
    // A case that wrongly parses fails with the text "accepted" in place of its refusal.
    for (const auto& [text, refusal] : cases) EXPECT_EQ(outcome(text), refusal) << text;
}

}  // namespace
}  // namespace vyk
