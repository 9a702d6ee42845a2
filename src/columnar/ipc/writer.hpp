// Writers of the Arrow IPC stream and file formats: metadata version V5,
// 64-byte alignment of the message body and its buffers, no compression,
// no dictionaries.
//
// Stream: schema message, one message per record batch, end-of-stream
// marker (0xFFFFFFFF then a zero length).
// File: "ARROW1" zero-padded to 64 bytes, the stream above (end marker
// included), the flatbuffers Footer (schema and the block of every record
// batch: its offset, metadata length and body length), the footer's length
// as an int32, and "ARROW1".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "columnar/ipc/sink.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::columnar::ipc {

// Encodes record batch messages (framed metadata, then the body), as a
// stream holds them after its schema message; a batch is not checked
// against any schema. It keeps its working memory from one message to the
// next, so a writer of many messages (one stream per row, say) allocates
// only while its messages grow.
class BatchMessageEncoder {
public:
    BatchMessageEncoder();
    ~BatchMessageEncoder();
    BatchMessageEncoder(BatchMessageEncoder&&) noexcept;
    BatchMessageEncoder& operator=(BatchMessageEncoder&&) noexcept;

    // Appends to `out` the message of rows [offset, offset + length) of
    // `batch`, the same bytes as the message of that slice of it; answers
    // the length of the message's framed metadata (the part before the
    // body).
    size_t append(const RecordBatch& batch, size_t offset, size_t length, std::string& out);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

class StreamWriter {
public:
    // Writes the schema message.
    static Result<StreamWriter> open(ByteSink& sink, SchemaRef schema);
    // The batch's columns must have the writer schema's types.
    Status write(const RecordBatch& batch);
    // Writes the end-of-stream marker; the writer takes no batch after it.
    Status finish();

private:
    StreamWriter(ByteSink& sink, SchemaRef schema) : sink_(&sink), schema_(std::move(schema)) {}

    ByteSink* sink_;
    SchemaRef schema_;
    BatchMessageEncoder encoder_;
    bool finished_ = false;
};

class FileWriter {
public:
    // Writes the leading magic and the schema message.
    static Result<FileWriter> open(ByteSink& sink, SchemaRef schema);
    Status write(const RecordBatch& batch);
    // Writes the end marker, the footer and the trailing magic.
    Status finish();

private:
    struct Block {
        int64_t offset;
        int32_t metadata_length;
        int64_t body_length;
    };
    FileWriter(ByteSink& sink, SchemaRef schema) : sink_(&sink), schema_(std::move(schema)) {}
    Status emit(std::string_view bytes);

    ByteSink* sink_;
    SchemaRef schema_;
    BatchMessageEncoder encoder_;
    size_t position_ = 0;
    std::vector<Block> blocks_;
    bool finished_ = false;
};

// The encapsulated schema message alone (framing, flatbuffers Message,
// padding): the first message of a stream, and the form in which other
// formats embed an Arrow schema.
std::string encode_schema_message(const Schema& schema);

// One record batch message, as BatchMessageEncoder writes it. With
// encode_schema_message and end_of_stream_marker it lets a writer of many
// one-batch streams of one schema encode the schema once.
std::string encode_batch_message(const RecordBatch& batch);

// The end-of-stream marker: the continuation word, then a zero length.
std::string_view end_of_stream_marker();

// A whole stream of the schema and the batches, as bytes.
Result<std::string> write_stream_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches);
// A whole file of the schema and the batches, as bytes.
Result<std::string> write_file_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches);

}  // namespace vyk::columnar::ipc
