// Readers of the Arrow IPC stream and file formats over bytes from outside.
//
// Every length, offset and count is checked against the bytes before use,
// buffers are copied into aligned memory, Utf8 values must be valid UTF-8,
// and binary offsets must rise within their data: a truncated or corrupt
// input gives an error, never a crash. Dictionaries and compressed bodies
// are refused. The input bytes must outlive the reader.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk::columnar::ipc {

class StreamReader {
public:
    // The length of the stream's first message (framing and padding
    // included, any body not), from its framing alone; 0 when the bytes do
    // not start with a message of the current framing.
    static size_t first_message_length(std::string_view bytes);

    // Reads the first message, which must be the schema.
    static Result<StreamReader> open(std::string_view bytes);
    // A reader of `bytes` that starts at `position`, for a stream whose
    // schema message is byte for byte that of a stream that `open` read:
    // `schema` and `position` are that reader's schema and its position
    // before its first `next`.
    static StreamReader resume(std::string_view bytes, size_t position, SchemaRef schema) {
        return StreamReader(bytes, position, std::move(schema));
    }
    const SchemaRef& schema() const { return schema_; }
    size_t position() const { return pos_; }
    // The next record batch; nullptr at the end-of-stream marker or at the
    // end of the bytes.
    Result<RecordBatchRef> next();

private:
    StreamReader(std::string_view bytes, size_t pos, SchemaRef schema)
        : bytes_(bytes), pos_(pos), schema_(std::move(schema)) {}

    std::string_view bytes_;
    size_t pos_;
    SchemaRef schema_;
    bool done_ = false;
};

// Decodes the first record batch of streams that share one schema message
// straight onto the end of growing columns, so that many small streams (the
// stored rows of a table) read as one batch without a batch of their own
// each. The checks and errors are those of StreamReader::next.
class BatchAppender {
public:
    // Whether the appender builds every field of `schema`: fixed-width,
    // Boolean, Binary, Utf8 and Null fields, nothing nested.
    static bool supports(const Schema& schema);

    explicit BatchAppender(SchemaRef schema);
    ~BatchAppender();
    BatchAppender(BatchAppender&&) noexcept;
    BatchAppender& operator=(BatchAppender&&) noexcept;

    const SchemaRef& schema() const { return schema_; }
    size_t rows() const { return rows_; }

    // Appends the rows of the stream's next message, which starts at
    // `position` of `bytes`; false when the stream ends there instead.
    Result<bool> append(std::string_view bytes, size_t position);

    // One column per field; the appender starts empty again.
    Result<std::vector<ArrayRef>> finish();

private:
    struct Column;
    struct FieldView;
    SchemaRef schema_;
    std::vector<std::unique_ptr<Column>> columns_;
    std::vector<FieldView> views_;  // of the message being appended
    size_t rows_ = 0;
};

class FileReader {
public:
    // Checks both magics and reads the footer.
    static Result<FileReader> open(std::string_view bytes);
    const SchemaRef& schema() const { return schema_; }
    size_t num_record_batches() const { return blocks_.size(); }
    Result<RecordBatchRef> read_record_batch(size_t i) const;

private:
    struct Block {
        int64_t offset;
        int32_t metadata_length;
        int64_t body_length;
    };
    FileReader(std::string_view bytes, size_t footer_start, SchemaRef schema, std::vector<Block> blocks)
        : bytes_(bytes), footer_start_(footer_start), schema_(std::move(schema)), blocks_(std::move(blocks)) {}

    std::string_view bytes_;
    size_t footer_start_;
    SchemaRef schema_;
    std::vector<Block> blocks_;
};

// Every batch of a whole stream or file.
Result<std::vector<RecordBatchRef>> read_stream_bytes(std::string_view bytes);
Result<std::vector<RecordBatchRef>> read_file_bytes(std::string_view bytes);

}  // namespace vyk::columnar::ipc
