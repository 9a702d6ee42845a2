// IPC stream and file formats: round trips of every type (slices, nulls,
// empty batches, metadata), and readers fed truncated or corrupt bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <fstream>
#include <sstream>

#include "columnar/ipc/metadata.hpp"
#include "columnar/ipc/reader.hpp"
#include "columnar/ipc/writer.hpp"
#include "columnar/kernels/concat.hpp"
#include "ipc_fixture.hpp"

namespace vyk::columnar::ipc {
namespace {

using namespace columnar::testing;

// The full batch, rows 1 to 3, and an empty slice at offset 2. Together they cover nonzero offsets
// and zero-row batches.
std::vector<RecordBatchRef> fixture_batches() {
    auto batch = all_types_batch();
    return {batch, batch->slice(1, 3), batch->slice(2, 0)};
}

// The schemas must be equal, and then the JSON descriptions are compared rather than the arrays
// themselves. The read side is described with the reader's schema, so a schema that decodes
// wrongly shows up in the values too.
void expect_same(const SchemaRef& schema, const std::vector<RecordBatchRef>& read,
                 const std::vector<RecordBatchRef>& written) {
    EXPECT_TRUE(*schema == *written[0]->schema());
    EXPECT_EQ(describe_batches(*schema, read), describe_batches(*written[0]->schema(), written));
}

TEST(IpcTest, StreamRoundTripKeepsEveryTypeAndValue) {
    auto batches = fixture_batches();
    // The stream holds the schema message, one message per batch, and the end marker.
    auto bytes = write_stream_bytes(batches[0]->schema(), batches);
    ASSERT_TRUE(bytes) << error_text(bytes);
    auto reader = StreamReader::open(*bytes);
    ASSERT_TRUE(reader) << error_text(reader);
    auto read = read_stream_bytes(*bytes);
    ASSERT_TRUE(read) << error_text(read);
    ASSERT_EQ(read->size(), 3u);
    expect_same(reader->schema(), *read, batches);
    // The end marker closes the stream.
    EXPECT_EQ(bytes->substr(bytes->size() - 8), std::string("\xff\xff\xff\xff\0\0\0\0", 8));
}

TEST(IpcTest, FileRoundTripKeepsEveryTypeAndValue) {
    auto batches = fixture_batches();
    auto bytes = write_file_bytes(batches[0]->schema(), batches);
    ASSERT_TRUE(bytes) << error_text(bytes);
    // The file starts with the magic padded to 8 bytes and ends with the magic alone.
    EXPECT_EQ(bytes->substr(0, 8), std::string("ARROW1\0\0", 8));
    EXPECT_EQ(bytes->substr(bytes->size() - 6), "ARROW1");
    auto reader = FileReader::open(*bytes);
    ASSERT_TRUE(reader) << error_text(reader);
    // The file reader gives random access by batch index, so index 3, one past the three written
    // batches, must fail.
    ASSERT_EQ(reader->num_record_batches(), 3u);
    auto read = read_file_bytes(*bytes);
    ASSERT_TRUE(read) << error_text(read);
    expect_same(reader->schema(), *read, batches);
    EXPECT_FALSE(reader->read_record_batch(3));
}

// A run of rows encodes as the slice of those rows does, whatever the
// encoder wrote before (it reuses its memory).
TEST(IpcTest, EncoderWritesARunOfRowsAsTheSliceOfThem) {
    auto batch = all_types_batch();
    BatchMessageEncoder encoder;
    // The runs cover the whole batch, single rows at each position, an empty run and overlaps.
    // They go from long to short and back, so bytes the reused encoder memory held from an
    // earlier, longer run must not show up in a later one.
    for (auto [offset, length] : {std::pair<size_t, size_t>{0, 4}, {1, 1}, {2, 2}, {3, 1}, {0, 1}, {2, 0}, {1, 3}}) {
        std::string message = "prefix";
        // append writes after whatever message already holds, so "prefix" must stay intact. It
        // returns the size of the metadata part.
        const size_t metadata = encoder.append(*batch, offset, length, message);
        const std::string expected = encode_batch_message(*batch->slice(offset, length));
        EXPECT_EQ(message, "prefix" + expected) << offset << "+" << length;
        size_t pos = std::string("prefix").size();
        // read_message must stop exactly at the end of what was appended, which shows the run was
        // written as one whole message. The metadata size plus the body size then equals the
        // slice's encoding.
        auto read = read_message(message, pos);
        ASSERT_TRUE(read) << error_text(read);
        EXPECT_EQ(pos, message.size());
        EXPECT_EQ(metadata + read->body.size(), expected.size());
    }
}

TEST(IpcTest, MessagesAndBuffersAre64ByteAligned) {
    auto batch = all_types_batch();
    auto bytes = *write_stream_bytes(batch->schema(), {batch, batch});
    // Walk the framing: every message starts at a multiple of 64.
    size_t pos = 0;
    while (pos < bytes.size()) {
        EXPECT_EQ(pos % 64, 0u);
        int32_t length;
        // The 32-bit field four bytes into each message is its metadata length. memcpy reads it
        // without an unaligned access, and a zero length marks the end marker, which is not parsed
        // as a message.
        std::memcpy(&length, bytes.data() + pos + 4, 4);
        if (length == 0) break;
        auto reader_end = pos;
        ASSERT_TRUE(read_message(bytes, reader_end));
        pos = reader_end;
    }
}

TEST(IpcTest, FileSinkWritesAFileThatReadsBack) {
    std::string path = ::testing::TempDir() + "/ipc_test_spill.ipc";
    auto batch = all_types_batch();
    {
        auto sink = FileSink::create(path);
        ASSERT_TRUE(sink);
        auto writer = FileWriter::open(*sink, batch->schema());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(*batch));
        ASSERT_TRUE(writer->finish());
        ASSERT_TRUE(sink->close());
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    std::string bytes = contents.str();
    auto read = read_file_bytes(bytes);
    ASSERT_TRUE(read) << error_text(read);
    expect_same(batch->schema(), *read, {batch});
    std::remove(path.c_str());
    // A path in a directory that does not exist fails at create, with an Io error rather than an
    // Ipc one.
    EXPECT_TRUE(FileSink::create("/nonexistent-dir/x.ipc").error().is<err::Io>());
}

TEST(IpcTest, WritersRefuseForeignBatchesAndLateWrites) {
    auto batch = all_types_batch();
    StringSink sink;
    auto writer = StreamWriter::open(sink, make_schema({make_field("a", TypeId::Int64)}));
    ASSERT_TRUE(writer);
    // A batch with another schema is refused, but the writer stays usable and can still finish.
    EXPECT_EQ(error_text(writer->write(*batch)), "Ipc error: record batch does not match the writer's schema");
    ASSERT_TRUE(writer->finish());
    auto ints = *RecordBatch::make(make_schema({make_field("a", TypeId::Int64)}), {int64s({1})});
    // Once finished, the writer refuses both writes and a second finish.
    EXPECT_FALSE(writer->write(*ints));
    EXPECT_FALSE(writer->finish());
}

TEST(IpcTest, StreamReaderErrorsByStage) {
    auto batch = all_types_batch();
    auto bytes = *write_stream_bytes(batch->schema(), {batch});
    EXPECT_FALSE(StreamReader::open(""));
    // Empty input, or two bytes that are too short for a message, fails when opening.
    EXPECT_FALSE(StreamReader::open(std::string("\x00\x02", 2)));
    // A stream that starts with a record batch has no schema.
    size_t schema_end = 0;
    ASSERT_TRUE(read_message(bytes, schema_end));
    EXPECT_EQ(error_text(StreamReader::open(std::string_view(bytes).substr(schema_end))),
              "Ipc error: first message of a stream must be a schema");
    // A schema alone reads, and then ends without a batch.
    auto schema_only = StreamReader::open(std::string_view(bytes).substr(0, schema_end));
    ASSERT_TRUE(schema_only);
    auto none = schema_only->next();
    ASSERT_TRUE(none);
    // A clean end is reported as a successful next() holding a null pointer, which is different
    // from a failed next().
    EXPECT_EQ(*none, nullptr);
    // Cut inside the batch body: the schema reads, the batch fails.
    auto cut = StreamReader::open(std::string_view(bytes).substr(0, bytes.size() - 20));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->next());
}

// Every prefix and every single-byte corruption of a valid input must give
// an error or a well-formed batch, never a crash (the sanitizer build checks
// the memory accesses).
template <class ReadAll>
void survive_damage(const std::string& bytes, ReadAll read_all) {
    for (size_t n = 0; n < bytes.size(); ++n) {
        auto result = read_all(std::string_view(bytes).substr(0, n));
        if (result) {
            // A prefix that reads successfully can only hold rows that were written, and the
            // fixture has at most 4.
            for (const auto& b : *result) EXPECT_LE(b->num_rows(), 4u);
        }
    }
    std::string damaged = bytes;
    for (size_t i = 0; i < damaged.size(); ++i) {
        // Each byte is flipped three ways: all bits, the lowest bit, and the highest bit. It is
        // restored before the next byte, so each read sees exactly one damaged byte. A corrupt
        // length may still decode as some other batch, so successful reads are only bounded by
        // 2^31 rows.
        for (uint8_t flip : {0xff, 0x01, 0x80}) {
            damaged[i] = char(bytes[i] ^ flip);
            auto result = read_all(damaged);
            if (result) {
                for (const auto& b : *result) EXPECT_LE(b->num_rows(), 1u << 31);
            }
        }
        damaged[i] = bytes[i];
    }
}

TEST(IpcTest, TruncatedOrCorruptStreamsNeverCrash) {
    auto batch = all_types_batch();
    // A 2-row slice keeps the input short. survive_damage reads it four times per byte: once as a
    // prefix and once for each of the three flips.
    survive_damage(*write_stream_bytes(batch->schema(), {batch->slice(1, 2)}),
                   [](std::string_view b) { return read_stream_bytes(b); });
}

TEST(IpcTest, TruncatedOrCorruptFilesNeverCrash) {
    auto batch = all_types_batch();
    auto bytes = *write_file_bytes(batch->schema(), {batch->slice(1, 2)});
    survive_damage(bytes, [](std::string_view b) { return read_file_bytes(b); });
    // Dropping the last byte breaks the trailing magic. The error names the missing magic rather
    // than any later stage.
    EXPECT_EQ(error_text(read_file_bytes(std::string_view(bytes).substr(0, bytes.size() - 1))),
              "Ipc error: not an Arrow file: magic missing");
}

TEST(IpcTest, InvalidUtf8AndBadOffsetsAreRefused) {
    auto schema = make_schema({make_field("t", TypeId::Utf8)});
    // Written as Binary, relabelled as Utf8 through the schema bytes.
    auto binary_schema = make_schema({make_field("t", TypeId::Binary)});
    // The second value is not valid UTF-8. As Binary it is written without complaint.
    auto batch = *RecordBatch::make(binary_schema, {strings({"ok", "\xff\xfe"}, TypeId::Binary)});
    std::string binary_stream = *write_stream_bytes(binary_schema, {batch});
    std::string utf8_header = *write_stream_bytes(schema, {});
    size_t binary_schema_end = 0, utf8_schema_end = 0;
    ASSERT_TRUE(read_message(binary_stream, binary_schema_end));
    ASSERT_TRUE(read_message(utf8_header, utf8_schema_end));
    // The Utf8 schema message is joined to the Binary batch messages. Both types lay out their
    // data the same way, so the batch decodes, and the reader must then validate the bytes as
    // text.
    std::string spliced = utf8_header.substr(0, utf8_schema_end) + binary_stream.substr(binary_schema_end);
    EXPECT_EQ(error_text(read_stream_bytes(spliced)), "Ipc error: invalid UTF-8 in a Utf8 value");
}

// The fields of the fixture that BatchAppender builds (all but the struct).
RecordBatchRef flat_types_batch() {
    // num_fields minus one indexes 0 to 18, dropping the struct, which is the last field.
    std::vector<size_t> flat(all_types_schema()->num_fields() - 1);
    std::iota(flat.begin(), flat.end(), 0);
    return *all_types_batch()->project(flat);
}

// The position of the first message after the schema of a stream.
size_t after_schema(std::string_view stream) {
    size_t position = 0;
    EXPECT_TRUE(read_message(stream, position));
    return position;
}

TEST(IpcTest, BatchAppenderGathersTheBatchesOfManyStreams) {
    const RecordBatchRef batch = flat_types_batch();
    const SchemaRef& schema = batch->schema();
    // supports is false for any schema the appender cannot build, here one with a struct field.
    EXPECT_FALSE(BatchAppender::supports(*all_types_schema()));
    ASSERT_TRUE(BatchAppender::supports(*schema));
    const std::vector<RecordBatchRef> pieces = {batch->slice(0, 1), batch->slice(1, 1), batch->slice(0, 0),
                                                batch->slice(2, 2), batch->slice(1, 3)};
    BatchAppender appender(schema);
    for (const RecordBatchRef& piece : pieces) {
        const std::string stream = *write_stream_bytes(schema, {piece});
        // Each stream has its own schema message, so appending starts at the first batch message.
        // A true result means a batch was appended.
        auto appended = appender.append(stream, after_schema(stream));
        ASSERT_TRUE(appended) << error_text(appended);
        EXPECT_TRUE(*appended);
    }
    const std::string no_batch = *write_stream_bytes(schema, {});
    auto ended = appender.append(no_batch, after_schema(no_batch));
    ASSERT_TRUE(ended);
    // A stream whose next message is the end marker gives false: there was no error, and nothing
    // was appended.
    EXPECT_FALSE(*ended);
    ASSERT_EQ(appender.rows(), 7u);
    auto columns = appender.finish();
    ASSERT_TRUE(columns) << error_text(columns);
    // finish hands over the columns and resets the appender's row count to 0.
    EXPECT_EQ(appender.rows(), 0u);
    std::vector<ArrayRef> expected;
    for (size_t i = 0; i < schema->num_fields(); ++i) {
        std::vector<ArrayRef> field_pieces;
        for (const RecordBatchRef& piece : pieces) field_pieces.push_back(piece->column(i));
        // The expected columns concatenate the same pieces, so the appender must match concat
        // value for value.
        expected.push_back(*concat(field_pieces));
    }
    EXPECT_EQ(describe_batches(*schema, {*RecordBatch::make(schema, *std::move(columns), 7)}),
              describe_batches(*schema, {*RecordBatch::make(schema, std::move(expected), 7)}));
}

// A damaged batch fails as it does in StreamReader, never crashes, and
// leaves the rows appended before it as they were.
TEST(IpcTest, BatchAppenderRefusesDamagedBatchesWithoutHarm) {
    // One field of each kind the appender builds apart: fixed-width, Null,
    // Boolean and Utf8.
    const RecordBatchRef batch = *all_types_batch()->project({0, 1, 2, 18});
    const SchemaRef& schema = batch->schema();
    const std::string stream = *write_stream_bytes(schema, {batch->slice(1, 2)});
    const size_t position = after_schema(stream);
    // Each check starts a fresh appender and appends the undamaged 2-row batch first. It then
    // appends the damaged bytes from the same position and requires the same success or failure as
    // StreamReader::resume reading them from there.
    const auto check = [&](std::string_view damaged) {
        BatchAppender appender(schema);
        ASSERT_TRUE(appender.append(stream, position));
        auto appended = appender.append(damaged, position);
        StreamReader reader = StreamReader::resume(damaged, position, schema);
        EXPECT_EQ(bool(appended), bool(reader.next()));
        // A damaged input that still decodes adds rows, so the row checks apply only after a
        // failure.
        if (appended) return;
        ASSERT_EQ(appender.rows(), 2u);
        auto columns = appender.finish();
        ASSERT_TRUE(columns) << error_text(columns);
        // After a failure, every column still has exactly the 2 earlier rows, so a partly decoded
        // batch leaves nothing behind.
        for (const ArrayRef& column : *columns) EXPECT_EQ(column->length(), 2u);
    };
    // Prefixes start at position because the damage only matters from the batch message on.
    for (size_t n = position; n < stream.size(); ++n) check(std::string_view(stream).substr(0, n));
    std::string damaged = stream;
    for (size_t i = position; i < damaged.size(); ++i) {
        // Each byte is complemented, flipping all its bits, and restored after its check.
        damaged[i] = char(~stream[i]);
        check(damaged);
        damaged[i] = stream[i];
    }
}

}  // namespace
}  // namespace vyk::columnar::ipc
