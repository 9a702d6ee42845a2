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

#include <vector>

#include "columnar/ipc/sink.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::columnar::ipc {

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
    size_t position_ = 0;
    std::vector<Block> blocks_;
    bool finished_ = false;
};

// The encapsulated schema message alone (framing, flatbuffers Message,
// padding): the first message of a stream, and the form in which other
// formats embed an Arrow schema.
std::string encode_schema_message(const Schema& schema);

// One record batch message (framed metadata, then the body), as a stream
// holds it after its schema message; the batch is not checked against any
// schema. With encode_schema_message and end_of_stream_marker it lets a
// writer of many one-batch streams of one schema encode the schema once.
std::string encode_batch_message(const RecordBatch& batch);

// The end-of-stream marker: the continuation word, then a zero length.
std::string_view end_of_stream_marker();

// A whole stream of the schema and the batches, as bytes.
Result<std::string> write_stream_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches);
// A whole file of the schema and the batches, as bytes.
Result<std::string> write_file_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches);

}  // namespace vyk::columnar::ipc
