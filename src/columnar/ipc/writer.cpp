/*
 * Encodes Arrow IPC messages and drives the stream and file writers over a ByteSink. BodyBuilder
 * flattens each column of a row range into node and buffer descriptors plus a padded body.
 * BatchMessageEncoder::append wraps those in a flatbuffers RecordBatch message and appends the
 * framed metadata followed by the body. StreamWriter writes the schema message at open, one
 * message per batch, then the end marker. FileWriter does the same after a padded magic, and
 * tracks its byte position so it can record each batch's block for the footer. Both writers reject
 * write and finish once finish has been called.
 */
#include "columnar/ipc/writer.hpp"

#include <cstring>

#include "columnar/error.hpp"
#include "columnar/ipc/metadata.hpp"

namespace vyk::columnar::ipc {
namespace {

// The body of a record batch message over a run of rows of its arrays:
// every buffer moved to offset 0 (bitmaps shifted, offsets rebased) and
// padded to the alignment. It keeps its memory from one message to the next.
class BodyBuilder {
public:
    void clear() {
        body_.clear();
        nodes_.clear();
        buffers_.clear();
    }

    // Rows [offset, offset + length) of `array`.
    void add_array(const Array& array, size_t offset, size_t length) {
        // A node is pushed for every array, nested children included, so nodes_ lists the columns
        // depth-first. The null count covers only the requested rows, not the whole array.
        const size_t nulls = null_count(array, offset, length);
        nodes_.emplace_back(int64_t(length), int64_t(nulls));
        // The Null type gets a node but no buffers, because every row is null.
        if (array.type_id() == TypeId::Null) return;
        // Buffer positions add the array's own offset to the requested one. For example, an array
        // sliced at 3, read from row 2, starts at bit or element 5.
        const size_t first = array.offset() + offset;
        // An all-valid slice still gets an empty validity entry, so each type keeps the same
        // buffer order. An all-valid Int32 slice gives a 0-length validity buffer, then its
        // values.
        if (nulls > 0)
            add_bits(array.validity()->data(), first, length);
        else
            add_buffer(nullptr, 0);
        switch (array.type_id()) {
            case TypeId::Boolean:
                add_bits(array.buffers()[0]->data(), first, length);
                break;
            case TypeId::Binary:
            case TypeId::Utf8:
                add_binary(array, offset, length);
                break;
            case TypeId::Struct:
                // A struct's children hold its rows from their own offsets.
                for (const auto& child : array.children()) add_array(*child, offset, length);
                break;
            default: {
                // Plain fixed-width values are copied straight through. For Int64 with first 5 and
                // length 3, that is bytes 40 through 63.
                size_t width = array.type().byte_width();
                add_buffer(array.buffers()[0]->data() + first * width, length * width);
            }
        }
    }

    const std::string& body() const { return body_; }
    const std::vector<fb::FieldNode>& nodes() const { return nodes_; }
    const std::vector<fb::Buffer>& buffers() const { return buffers_; }

private:
    static size_t null_count(const Array& array, size_t offset, size_t length) {
        // Null arrays count every row as null; an array without a validity bitmap has none.
        if (array.type_id() == TypeId::Null) return length;
        if (!array.validity()) return 0;
        return length - count_set_bits(array.validity()->data(), array.offset() + offset, length);
    }

    void add_buffer(const void* data, size_t size) {
        // The recorded offset is the body size before the append, so buffer offsets are relative
        // to the start of the body.
        buffers_.emplace_back(int64_t(body_.size()), int64_t(size));
        if (size) body_.append(static_cast<const char*>(data), size);
        // Zero padding up to the alignment boundary makes every buffer start aligned. With 64-byte
        // alignment, a 12-byte buffer is followed by 52 zero bytes.
        body_.append(pad_to_alignment(body_.size()) - body_.size(), '\0');
    }

    void add_bits(const uint8_t* bits, size_t offset, size_t length) {
        // The scratch bitmap is zeroed first, so copy_bits shifts the slice down to bit 0 and the
        // bits past length stay zero.
        bits_.assign(bitmap_bytes(length), 0);
        if (length > 0) copy_bits(bits, offset, length, bits_.data());
        add_buffer(bits_.data(), bits_.size());
    }

    void add_binary(const Array& array, size_t offset, size_t length) {
        const int32_t* offsets = array.value_offsets() + offset;
        // The length + 1 offsets are copied and rebased to start at 0. Offsets 4,7,7,12 become
        // 0,3,3,8, and the data bytes 4 through 11 follow as the second buffer.
        rebased_.assign(offsets, offsets + length + 1);
        for (auto& o : rebased_) o -= offsets[0];
        add_buffer(rebased_.data(), rebased_.size() * sizeof(int32_t));
        add_buffer(array.buffers()[1]->data() + offsets[0], size_t(offsets[length] - offsets[0]));
    }

    std::string body_;
    std::vector<fb::FieldNode> nodes_;
    std::vector<fb::Buffer> buffers_;
    // Scratch space for shifted bitmaps and rebased offsets. It is kept between calls so that
    // repeated messages reuse its capacity.
    std::vector<uint8_t> bits_;
    std::vector<int32_t> rebased_;
};

// Only the column count and each column's type, by position, are compared with the schema.
Status check_batch(const Schema& schema, const RecordBatch& batch) {
    bool same = batch.num_columns() == schema.num_fields();
    for (size_t i = 0; same && i < batch.num_columns(); ++i) same = batch.column(i)->type() == schema.field(i)->type();
    if (!same) return fail(ipc_error("record batch does not match the writer's schema"));
    return {};
}

std::string end_of_stream() { return std::string(end_of_stream_marker()); }

EngineError finished_error() { return ipc_error("writer already finished"); }

}  // namespace

std::string_view end_of_stream_marker() {
    // Static storage keeps the returned view valid for the life of the program. The two 32-bit
    // words make 8 bytes.
    static const uint32_t words[2] = {kContinuation, 0};
    return {reinterpret_cast<const char*>(words), sizeof words};
}

// The builders sit behind a unique_ptr, so moving an encoder moves one pointer and the header
// never names these types.
struct BatchMessageEncoder::Buffers {
    BodyBuilder body;
    flatbuffers::FlatBufferBuilder fbb;
};

BatchMessageEncoder::BatchMessageEncoder() : buffers_(std::make_unique<Buffers>()) {}
BatchMessageEncoder::~BatchMessageEncoder() = default;
BatchMessageEncoder::BatchMessageEncoder(BatchMessageEncoder&&) noexcept = default;
BatchMessageEncoder& BatchMessageEncoder::operator=(BatchMessageEncoder&&) noexcept = default;

size_t BatchMessageEncoder::append(const RecordBatch& batch, size_t offset, size_t length, std::string& out) {
    BodyBuilder& body = buffers_->body;
    flatbuffers::FlatBufferBuilder& fbb = buffers_->fbb;
    // Clearing keeps the capacity of the body, vectors and flatbuffers builder, so a later message
    // of similar size does not reallocate.
    body.clear();
    for (const auto& column : batch.columns()) body.add_array(*column, offset, length);
    fbb.Clear();
    // The node and buffer vectors are built before the RecordBatch table that refers to them,
    // because flatbuffers builds children before their parent.
    auto nodes = fbb.CreateVectorOfStructs(body.nodes());
    auto buffers = fbb.CreateVectorOfStructs(body.buffers());
    auto header = fb::CreateRecordBatch(fbb, int64_t(length), nodes, buffers);
    fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch, header.Union(),
                                 int64_t(body.body().size())));
    const size_t start = out.size();
    append_message(out, fbb);
    // The metadata length is measured as the bytes append_message added, with framing and padding
    // included. This is the value FileWriter stores in each block.
    const size_t metadata_length = out.size() - start;
    out += body.body();
    return metadata_length;
}

std::string encode_batch_message(const RecordBatch& batch) {
    std::string out;
    // A temporary encoder is used, so nothing is reused between calls.
    BatchMessageEncoder().append(batch, 0, batch.num_rows(), out);
    return out;
}

std::string encode_schema_message(const Schema& schema) {
    flatbuffers::FlatBufferBuilder fbb;
    auto header = build_schema(fbb, schema);
    // A schema message has no body, hence the body length of 0.
    fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_Schema, header.Union(), 0));
    std::string out;
    append_message(out, fbb);
    return out;
}

Result<StreamWriter> StreamWriter::open(ByteSink& sink, SchemaRef schema) {
    // The schema is written before the writer exists, so a failed write returns the error and no
    // writer.
    VYK_TRY(sink.write(encode_schema_message(*schema)));
    return StreamWriter(sink, std::move(schema));
}

Status StreamWriter::write(const RecordBatch& batch) {
    if (finished_) return fail(finished_error());
    VYK_TRY(check_batch(*schema_, batch));
    std::string message;
    encoder_.append(batch, 0, batch.num_rows(), message);
    return sink_->write(message);
}

Status StreamWriter::finish() {
    if (finished_) return fail(finished_error());
    // finished_ is set before the marker is written, so the writer refuses further batches even if
    // that write fails.
    finished_ = true;
    return sink_->write(end_of_stream());
}

// Every write goes through here, so position_ is the total number of bytes the sink has accepted.
// Block offsets depend on this. position_ advances only after a successful write.
Status FileWriter::emit(std::string_view bytes) {
    VYK_TRY(sink_->write(bytes));
    position_ += bytes.size();
    return {};
}

Result<FileWriter> FileWriter::open(ByteSink& sink, SchemaRef schema) {
    FileWriter writer(sink, std::move(schema));
    std::string magic(kFileMagic);
    // The magic is padded with zeros to the alignment so the schema message that follows starts
    // aligned. "ARROW1" gets 58 zeros at 64-byte alignment.
    magic.resize(kAlignment, '\0');
    VYK_TRY(writer.emit(magic));
    VYK_TRY(writer.emit(encode_schema_message(*writer.schema_)));
    return writer;
}

Status FileWriter::write(const RecordBatch& batch) {
    if (finished_) return fail(finished_error());
    VYK_TRY(check_batch(*schema_, batch));
    std::string message;
    const size_t metadata_length = encoder_.append(batch, 0, batch.num_rows(), message);
    // The block is recorded at the message's starting position. Its body length is the message
    // size minus the metadata length.
    blocks_.push_back({int64_t(position_), int32_t(metadata_length), int64_t(message.size() - metadata_length)});
    return emit(message);
}

Status FileWriter::finish() {
    if (finished_) return fail(finished_error());
    finished_ = true;
    VYK_TRY(emit(end_of_stream()));
    flatbuffers::FlatBufferBuilder fbb;
    auto schema = build_schema(fbb, *schema_);
    std::vector<fb::Block> blocks;
    for (const auto& b : blocks_) blocks.emplace_back(b.offset, b.metadata_length, b.body_length);
    // No dictionaries are written, so the footer's dictionary list is empty.
    auto dictionaries = fbb.CreateVectorOfStructs(std::vector<fb::Block>{});
    auto record_batches = fbb.CreateVectorOfStructs(blocks);
    fbb.Finish(fb::CreateFooter(fbb, fb::MetadataVersion_V5, schema, dictionaries, record_batches));
    VYK_TRY(emit({reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()}));
    int32_t footer_length = static_cast<int32_t>(fbb.GetSize());
    // The footer length is written as the four in-memory bytes of the int32, just before the
    // trailing magic.
    VYK_TRY(emit({reinterpret_cast<const char*>(&footer_length), 4}));
    return emit(kFileMagic);
}

// Builds the whole stream in memory. Any failing batch returns its error and no bytes.
Result<std::string> write_stream_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches) {
    StringSink sink;
    VYK_ASSIGN(auto writer, StreamWriter::open(sink, schema));
    for (const auto& batch : batches) VYK_TRY(writer.write(*batch));
    VYK_TRY(writer.finish());
    return sink.take();
}

Result<std::string> write_file_bytes(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches) {
    StringSink sink;
    VYK_ASSIGN(auto writer, FileWriter::open(sink, schema));
    for (const auto& batch : batches) VYK_TRY(writer.write(*batch));
    VYK_TRY(writer.finish());
    return sink.take();
}

}  // namespace vyk::columnar::ipc
