// The engine's side of the interoperability check with an independent Arrow
// reader (interop/check_arrow.mjs). These tests run only inside the CTest
// chain of interop/interop.cmake, which sets VYK_INTEROP_DIR; elsewhere they
// skip.
#include <gtest/gtest.h>

#include <filesystem>

#include "columnar/ipc/reader.hpp"
#include "columnar/ipc/writer.hpp"
#include "ipc_fixture.hpp"
#include "support/interop_files.hpp"

namespace vyk::columnar {
namespace {

using namespace testing;

using vyk::testing::interop_dir;
using vyk::testing::read_file;
using vyk::testing::write_file;

// Writes the fixture batch, a 3-row slice and an empty slice in both the stream and the file
// format, together with the JSON description that the node script compares its own reading
// against. The empty slice checks that zero-row batches survive the trip.
TEST(Interop, WriteFilesForNode) {
    auto dir = interop_dir();
    if (dir.empty()) GTEST_SKIP() << "run by the interop CTest chain";
    // The directory may not exist yet when this writer runs, so it is created first.
    std::filesystem::create_directories(dir);
    auto batch = all_types_batch();
    std::vector<RecordBatchRef> batches = {batch, batch->slice(1, 3), batch->slice(0, 0)};
    auto stream = ipc::write_stream_bytes(batch->schema(), batches);
    auto file = ipc::write_file_bytes(batch->schema(), batches);
    ASSERT_TRUE(stream && file);
    write_file(dir / "stream.arrows", *stream);
    write_file(dir / "file.arrow", *file);
    write_file(dir / "expected.json", describe_batches(*batch->schema(), batches).dump(1));
}

// Checks the batches the node script wrote: each field's name and type, the schema metadata, and
// exactly three batches. The second batch is the first without its first row, and the third has no
// rows.
void expect_node_batches(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches) {
    std::vector<std::string> names;
    for (const auto& f : schema->fields()) names.push_back(f->name() + ":" + f->type().name());
    EXPECT_EQ(names, (std::vector<std::string>{"i32:Int32", "i64:Int64", "u16:UInt16", "f64:Float64", "flag:Boolean",
                                               "text:Utf8", "bin:Binary", "day:Date32",
                                               "ts:Timestamp(Millisecond, Some(\"UTC\"))",
                                               "pair:Struct(\"a\": Int32, \"b\": Utf8)"}));
    EXPECT_EQ(schema->metadata(), (Metadata{{"origin", "node"}}));
    ASSERT_EQ(batches.size(), 3u);
    // Row 1 is null in every column. The other rows test limits: the full Int64 range, the top of
    // UInt16, NaN, non-ASCII text, a timestamp before the epoch, and a struct row whose a child
    // shows as empty text.
    const std::vector<Texts> expected = {
        {"1", "null", "-3"},
        {"-9223372036854775808", "null", "9223372036854775807"},
        {"0", "null", "65535"},
        {"1.5", "null", "NaN"},
        {"true", "null", "false"},
        {"héllo", "null", ""},
        {"00ff", "null", ""},
        {"1970-01-01", "null", "2024-01-01"},
        {"1970-01-01T00:00:01.500Z", "null", "1969-12-31T23:59:59.999Z"},
        {"{a: 1, b: x}", "null", "{a: , b: z}"},
    };
    for (size_t c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(texts(*batches[0]->column(c)), expected[c]) << schema->field(c)->name();
        // The second batch must equal the first batch's values from row 1 onward.
        EXPECT_EQ(texts(*batches[1]->column(c)), Texts(expected[c].begin() + 1, expected[c].end()));
    }
    EXPECT_EQ(batches[2]->num_rows(), 0u);
}

TEST(Interop, ReadFilesFromNode) {
    auto dir = interop_dir();
    if (dir.empty()) GTEST_SKIP() << "run by the interop CTest chain";
    std::string stream = read_file(dir / "node_stream.arrows");
    // Each format is read twice: a reader object supplies the schema, and the read-all function
    // supplies the batches. This checks both paths against the same expectations.
    auto reader = ipc::StreamReader::open(stream);
    ASSERT_TRUE(reader) << error_text(reader);
    auto from_stream = ipc::read_stream_bytes(stream);
    ASSERT_TRUE(from_stream) << error_text(from_stream);
    expect_node_batches(reader->schema(), *from_stream);

    std::string file = read_file(dir / "node_file.arrow");
    auto file_reader = ipc::FileReader::open(file);
    ASSERT_TRUE(file_reader) << error_text(file_reader);
    auto from_file = ipc::read_file_bytes(file);
    ASSERT_TRUE(from_file) << error_text(from_file);
    expect_node_batches(file_reader->schema(), *from_file);
}

}  // namespace
}  // namespace vyk::columnar
