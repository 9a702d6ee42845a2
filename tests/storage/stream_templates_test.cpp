/*
 * Exercises StreamTemplates, which turns values that open with a known IPC message into short
 * deltas against a held template and turns the deltas back into the values. expect_round_trip is
 * the shared check. It tests whether encode made a delta, that the delta is shorter, that
 * value_size reads the value's length from the delta alone, and that decode restores the value
 * exactly. The cases cover stored rows of two schemas, values that are not IPC streams, and the
 * cap on how many templates are kept.
 */
#include "storage/stream_templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "columnar/ipc/reader.hpp"
#include "storage/stored_row_values.hpp"

namespace vyk {
namespace {

using namespace columnar;
using columnar::testing::float64s;
using columnar::testing::int64s;
using columnar::testing::strings;
using vyk::testing::stored_row;

SchemaRef wide_schema() {
    // Three typed columns with column-id metadata, so its schema message differs from the
    // one-column narrow schema's.
    return vyk::testing::row_schema({{"id", TypeId::Int64}, {"x", TypeId::Float64}, {"s", TypeId::Utf8}},
                  sql::with_column_ids({}, {{1, 2, 3}, 4}));
}

// The value back from its delta, and the delta no longer than the value.
void expect_round_trip(StreamTemplates& templates, const std::string& value, bool expect_delta) {
    std::string delta;
    const bool encoded = templates.encode(value, delta);
    // The value's size is printed on failure because the bytes themselves are binary.
    ASSERT_EQ(encoded, expect_delta) << value.size() << " bytes";
    if (!encoded) return;
    EXPECT_LT(delta.size(), value.size());
    EXPECT_EQ(StreamTemplates::value_size(delta), value.size());
    // Prefilled so that decode must replace the string, not append to it.
    std::string back = "stale bytes";
    templates.decode(delta, back);
    EXPECT_EQ(back, value);
}

TEST(StreamTemplatesTest, DeltasGiveBackEveryStoredRowByteForByte) {
    const SchemaRef wide = wide_schema();
    const SchemaRef narrow = vyk::testing::row_schema({{"k", TypeId::Utf8}});
    const std::string long_text(300, 'q');
    const std::vector<std::string> rows = {
        stored_row(wide, {int64s({1}), float64s({0.5}), strings({"s1"})}),
        stored_row(wide, {int64s({123456789}), float64s({-2.25}), strings({"s999"})}),
        stored_row(wide, {int64s({std::nullopt}), float64s({std::nullopt}), strings({std::nullopt})}),
        stored_row(wide, {int64s({7}), float64s({1e300}), strings({""})}),
        stored_row(wide, {int64s({-1}), float64s({0}), strings({long_text})}),  // the body grows past the template's
        stored_row(narrow, {strings({"only"})}),
        stored_row(narrow, {strings({""})}),
        stored_row(narrow, {strings({std::nullopt})}),
        stored_row(wide, {int64s({2}), float64s({0.25}), strings({"s2"})}),  // back to the first template
    };
    StreamTemplates templates;
    // One StreamTemplates serves every row in order, so each schema's first row is the one its
    // template comes from.
    for (const std::string& row : rows) ASSERT_NO_FATAL_FAILURE(expect_round_trip(templates, row, true));
    // Rows of one schema cost their few changed bytes, not their stream.
    std::string delta;
    ASSERT_TRUE(templates.encode(rows[8], delta));
    // rows[8] shares the first wide row's schema message, so its delta is under an eighth of its
    // size.
    EXPECT_LT(delta.size(), rows[8].size() / 8);
    // Only two templates are held, from the first wide row and the first narrow row. Later rows of
    // those schemas add nothing.
    EXPECT_EQ(templates.bytes_held(), rows[0].size() + rows[5].size());
}

// Values that do not open with an IPC message stay as they are; any value
// that opens with a template's message becomes a delta, whatever follows.
TEST(StreamTemplatesTest, OtherValuesAreKeptAsTheyAre) {
    const std::string row = stored_row(wide_schema(), {int64s({1}), float64s({0.5}), strings({"s1"})});
    // The length of the row's leading IPC message, the part a template is matched on.
    const size_t schema_length = ipc::StreamReader::first_message_length(row);
    ASSERT_GT(schema_length, 0u);
    // The four 0xff bytes open an IPC message and are followed by a four-byte length. The cases
    // below give lengths that do not describe a whole message.
    const std::string continuation("\xff\xff\xff\xff", 4);
    const struct {
        const char* name;
        std::string value;
        bool delta;
    } cases[] = {
        {"empty", "", false},
        {"plain text", "a value of the key-value roads", false},
        {"a length past the end", continuation + std::string("\x40\x00\x00\x00", 4) + "short", false},
        {"a zero length", continuation + std::string(4, '\0') + "rest", false},
        {"the first message alone", row.substr(0, schema_length), false},
        {"the template itself", row, true},
        {"its message with other bytes after", row.substr(0, schema_length) + std::string(600, '\x5a'), true},
        {"its message with a few bytes after", row.substr(0, schema_length) + "xy", true},
        {"a prefix of the template", row.substr(0, row.size() - 8), true},
    };
    StreamTemplates templates;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(templates, c.value, c.delta));
    }
}

TEST(StreamTemplatesTest, TemplatesStopAtTheLimit) {
    StreamTemplates templates;
    std::vector<std::string> firsts;
    for (size_t i = 0; i <= StreamTemplates::kMaxTemplates; ++i) {
        const SchemaRef one = vyk::testing::row_schema({{"c" + std::to_string(i), TypeId::Int64}});
        firsts.push_back(stored_row(one, {int64s({int64_t(i)})}));
        // Each new schema adds a template until kMaxTemplates are held. The value past the limit
        // is kept as it is.
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(templates, firsts.back(), i < StreamTemplates::kMaxTemplates));
    }
    // The first templates still serve their messages.
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(templates, firsts[0], true));
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(templates, firsts[StreamTemplates::kMaxTemplates - 1], true));
}

}  // namespace
}  // namespace vyk
