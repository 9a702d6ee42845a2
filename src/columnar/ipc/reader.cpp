/*
 * Reads Arrow IPC streams and files from caller-owned bytes into record batches, checking every
 * count against the bytes. read_message and read_schema frame, verify and convert each message;
 * MessageCursor then hands out one record batch's field nodes and buffers in the schema's
 * depth-first order, checked against the body, and BatchDecoder copies them into arrays, recursing
 * into struct children. StreamReader reads the schema message on open and one batch per next,
 * while FileReader reads the footer once and decodes any block by index. BatchAppender uses the
 * same cursor to check a whole message before appending its rows to per-field builders.
 */
#include "columnar/ipc/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/ipc/metadata.hpp"
#include "util/little_endian.hpp"
#include "util/utf8.hpp"

namespace vyk::columnar::ipc {
namespace {

// Arrays from outside hold at most this many rows, so that every size
// computed from a length fits comfortably and row indices fit in 32 bits.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

// A copy of a flatbuffers struct. The verifier checks only 4-byte alignment
// of struct vectors, so a corrupt input can misalign their 8-byte fields.
template <class T>
T load_struct(const T* p) {
    // Copied byte for byte, so the source pointer may sit at any alignment.
    T value;
    std::memcpy(static_cast<void*>(&value), static_cast<const void*>(p), sizeof value);
    return value;
}

// Walks the field nodes and buffers of one record batch message in the
// depth-first order of the schema's fields, checking each against the body.
class MessageCursor {
public:
    // The node and buffer indices only move forward, so one cursor serves one message and must be
    // consumed in the schema's field order.
    MessageCursor(const fb::RecordBatch* header, std::string_view body) : header_(header), body_(body) {}

    // The next field node's length and null count, checked.
    Result<std::pair<size_t, size_t>> next_node() {
        const auto* nodes = header_->nodes();
        if (!nodes || node_index_ >= nodes->size()) return fail(ipc_error("record batch has too few field nodes"));
        const fb::FieldNode node = load_struct(nodes->Get(node_index_++));
        int64_t length = node.length(), null_count = node.null_count();
        // E.g. length 10 with null count 11 is refused; capping lengths at kMaxLength keeps n *
        // byte_width and (n + 1) * 4 from overflowing later.
        if (length < 0 || length > kMaxLength || null_count < 0 || null_count > length)
            return fail(ipc_error("invalid field node length or null count"));
        return std::pair{size_t(length), size_t(null_count)};
    }

    Result<std::string_view> next_buffer() {
        const auto* buffers = header_->buffers();
        if (!buffers || buffer_index_ >= buffers->size()) return fail(ipc_error("record batch has too few buffers"));
        fb::Buffer buffer = load_struct(buffers->Get(buffer_index_++));
        int64_t offset = buffer.offset(), length = buffer.length();
        // Checks the offset against the body, then the length against what remains after it, so
        // offset + length is never computed; e.g. in a 64-byte body, offset 60 with length 8 fails
        // because 8 > 4.
        if (offset < 0 || length < 0 || uint64_t(offset) > body_.size() || uint64_t(length) > body_.size() - uint64_t(offset))
            return fail(ipc_error("buffer outside the message body"));
        return body_.substr(size_t(offset), size_t(length));
    }

    // The validity bitmap of `n` values; empty when there are no nulls.
    Result<std::string_view> next_validity(size_t n, size_t null_count) {
        // The buffer is taken even when there are no nulls, keeping the cursor in step with the
        // buffer list.
        VYK_ASSIGN(auto bytes, next_buffer());
        // With no nulls the bitmap's content is ignored, and the empty view tells callers that
        // every value is valid.
        if (null_count == 0) return std::string_view();
        if (bytes.size() < bitmap_bytes(n)) return fail(ipc_error("validity buffer too short"));
        return bytes.substr(0, bitmap_bytes(n));
    }

    // The `n` + 1 offsets and the data of a Binary or Utf8 array, checked:
    // offsets rise within the data, and Utf8 values are valid UTF-8.
    Status next_binary(const DataType& type, size_t n, std::vector<int32_t>& offsets, std::string_view& data) {
        VYK_ASSIGN(auto offset_bytes, next_buffer());
        VYK_ASSIGN(data, next_buffer());
        // An empty array may omit its single offset. The size is checked
        // before anything is allocated for the declared length.
        if (n > 0 && offset_bytes.size() < (n + 1) * sizeof(int32_t))
            return fail(ipc_error("offset buffer too short"));
        // Sized n + 1 and zeroed, so an empty array whose offset buffer is omitted reads as the
        // single offset 0.
        offsets.assign(n + 1, 0);
        if (n > 0) std::memcpy(offsets.data(), offset_bytes.data(), (n + 1) * sizeof(int32_t));
        // A non-negative first offset plus rising offsets makes every offset non-negative, and
        // with offsets[n] within the data every value slice lies inside it.
        if (offsets[0] < 0) return fail(ipc_error("negative value offset"));
        for (size_t i = 0; i < n; ++i)
            if (offsets[i + 1] < offsets[i]) return fail(ipc_error("value offsets decrease"));
        if (size_t(offsets[n]) > data.size()) return fail(ipc_error("value offsets exceed the data buffer"));
        // Each value is checked on its own, so a multi-byte sequence split across two values
        // fails.
        if (type.id() == TypeId::Utf8)
            for (size_t i = 0; i < n; ++i)
                if (!is_valid_utf8(data.substr(size_t(offsets[i]), size_t(offsets[i + 1] - offsets[i]))))
                    return fail(ipc_error("invalid UTF-8 in a Utf8 value"));
        return {};
    }

private:
    const fb::RecordBatch* header_;
    std::string_view body_;
    flatbuffers::uoffset_t node_index_ = 0;
    flatbuffers::uoffset_t buffer_index_ = 0;
};

// Decodes the arrays of one record batch message into buffers of their own.
class BatchDecoder {
public:
    BatchDecoder(const fb::RecordBatch* header, std::string_view body) : cursor_(header, body) {}

    Result<ArrayRef> read_array(const DataType& type, int depth) {
        // Bounds the recursion into struct children.
        if (depth > kMaxNesting) return fail(ipc_error("struct nesting too deep"));
        VYK_ASSIGN(auto node, cursor_.next_node());
        const auto [n, null_count] = node;
        // A Null array has a field node but no buffers, so it returns before taking any.
        if (type.id() == TypeId::Null) return Array::make(type, n, nullptr, {});
        VYK_ASSIGN(auto validity_bytes, cursor_.next_validity(n, null_count));
        BufferRef validity;
        // Copied into a buffer of its own, so the array does not depend on the input bytes.
        if (!validity_bytes.empty()) validity = Buffer::copy_of(validity_bytes.data(), validity_bytes.size());
        switch (type.id()) {
            case TypeId::Boolean: {
                VYK_ASSIGN(auto bits, cursor_.next_buffer());
                if (bits.size() < bitmap_bytes(n)) return fail(ipc_error("boolean buffer too short"));
                return Array::make(type, n, validity, {Buffer::copy_of(bits.data(), bitmap_bytes(n))});
            }
            case TypeId::Binary:
            case TypeId::Utf8:
                return read_binary(type, n, validity);
            case TypeId::Struct: {
                std::vector<ArrayRef> children;
                for (const auto& field : type.fields()) {
                    VYK_ASSIGN(auto child, read_array(field->type(), depth + 1));
                    // Each child consumes its own node, whose length must equal the struct's own.
                    if (child->length() != n) return fail(ipc_error("struct child length differs from the struct's"));
                    children.push_back(std::move(child));
                }
                return Array::make(type, n, validity, {}, std::move(children));
            }
            default: {
                VYK_ASSIGN(auto values, cursor_.next_buffer());
                // Every remaining type is read as fixed-width values; e.g. 5 Int32 values need 20
                // bytes, and only those 20 are copied even if the buffer is padded longer.
                size_t size = n * type.byte_width();
                if (values.size() < size) return fail(ipc_error("value buffer too short"));
                return Array::make(type, n, validity, {Buffer::copy_of(values.data(), size)});
            }
        }
    }

private:
    Result<ArrayRef> read_binary(const DataType& type, size_t n, BufferRef validity) {
        std::vector<int32_t> offsets;
        std::string_view data;
        VYK_TRY(cursor_.next_binary(type, n, offsets, data));
        // Data is copied only up to offsets[n], dropping trailing bytes; the offsets are copied as
        // read, so a first offset above zero keeps the unused data before it.
        return Array::make(type, n, std::move(validity),
                           {Buffer::copy_of(offsets.data(), offsets.size() * sizeof(int32_t)),
                            Buffer::copy_of(data.data(), size_t(offsets[n]))});
    }

    MessageCursor cursor_;
};

// The header of a record batch message, checked.
Result<const fb::RecordBatch*> batch_header(const RawMessage& raw) {
    // Dictionary batches get their own message; any other header type is the general error.
    switch (raw.message->header_type()) {
        case fb::MessageHeader_RecordBatch: break;
        case fb::MessageHeader_DictionaryBatch: return fail(ipc_error("dictionary batches not supported"));
        default: return fail(ipc_error("expected a record batch message"));
    }
    const fb::RecordBatch* header = raw.message->header_as_RecordBatch();
    if (!header) return fail(ipc_error("record batch header missing"));
    if (header->compression()) return fail(ipc_error("compressed record batches not supported"));
    // The batch length is capped like the field node lengths.
    if (header->length() < 0 || header->length() > kMaxLength) return fail(ipc_error("invalid record batch length"));
    return header;
}

// One array per schema field in order, since the cursor's nodes and buffers follow that order; the
// row count handed to RecordBatch::make is the header's.
Result<RecordBatchRef> decode_batch(const RawMessage& raw, const SchemaRef& schema) {
    VYK_ASSIGN(const fb::RecordBatch* header, batch_header(raw));
    BatchDecoder decoder(header, raw.body);
    std::vector<ArrayRef> columns;
    for (const auto& field : schema->fields()) {
        VYK_ASSIGN(auto column, decoder.read_array(field->type(), 0));
        columns.push_back(std::move(column));
    }
    return RecordBatch::make(schema, std::move(columns), size_t(header->length()));
}

}  // namespace

// Looks only at the framing; e.g. a continuation word followed by a length of 120 gives 128.
size_t StreamReader::first_message_length(std::string_view bytes) {
    if (bytes.size() < 8) return 0;
    uint32_t continuation;
    std::memcpy(&continuation, bytes.data(), 4);
    const int32_t metadata_length = static_cast<int32_t>(load_le<uint32_t>(bytes.data() + 4));
    // Older framing, an end-of-stream marker, a negative length or metadata running past the bytes
    // all give 0.
    if (continuation != kContinuation || metadata_length <= 0 || size_t(metadata_length) > bytes.size() - 8) return 0;
    return 8 + size_t(metadata_length);
}

Result<StreamReader> StreamReader::open(std::string_view bytes) {
    size_t pos = 0;
    VYK_ASSIGN(auto raw, read_message(bytes, pos));
    if (!raw.message) return fail(ipc_error("stream holds no schema message"));
    if (raw.message->header_type() != fb::MessageHeader_Schema)
        return fail(ipc_error("first message of a stream must be a schema"));
    VYK_ASSIGN(auto schema, read_schema(raw.message->header_as_Schema()));
    // pos now lies just past the schema message, so the first next starts at the first batch.
    return StreamReader(bytes, pos, std::move(schema));
}

Result<RecordBatchRef> StreamReader::next() {
    // Once the end is reached, further calls answer nullptr without reading again.
    if (done_) return RecordBatchRef();
    VYK_ASSIGN(auto raw, read_message(bytes_, pos_));
    if (!raw.message) {
        done_ = true;
        return RecordBatchRef();
    }
    // Every batch is decoded against the schema read by open.
    return decode_batch(raw, schema_);
}

// The growing column of one field.
struct BatchAppender::Column {
    // binary is built from the member `type`, not the moved-from parameter; members are
    // initialized in declaration order, so `type` is already set.
    explicit Column(DataType type) : type(std::move(type)), binary(this->type) {}

    DataType type;
    ValidityBuilder validity;
    BufferBuilder values;   // fixed-width values
    BooleanBuilder bools;
    BinaryBuilder binary;   // Binary and Utf8 values, validity included
    // Counts rows for every kind, Null included, since Null has no builder.
    size_t length = 0;
};

// Where one field's buffers lie in the message being appended.
struct BatchAppender::FieldView {
    size_t n = 0;
    std::string_view validity;  // empty without nulls
    std::string_view values;    // fixed-width values or Boolean bits
    std::string_view data;      // Binary and Utf8 values, at `offsets`
    // Views point into the message being appended and are valid only during one append call; the
    // offsets vector is reused across calls.
    std::vector<int32_t> offsets;
};

// A positive byte width with no child fields stands for the fixed-width types; Struct and any
// other type fail.
bool BatchAppender::supports(const Schema& schema) {
    return std::all_of(schema.fields().begin(), schema.fields().end(), [](const FieldRef& field) {
        const DataType& type = field->type();
        return type.id() == TypeId::Null || type.id() == TypeId::Boolean || type.is_binary_like() ||
               (type.byte_width() > 0 && type.fields().empty());
    });
}

BatchAppender::BatchAppender(SchemaRef schema) : schema_(std::move(schema)) {
    // columns_[i] and views_[i] both belong to schema field i.
    for (const FieldRef& field : schema_->fields()) columns_.push_back(std::make_unique<Column>(field->type()));
    views_.resize(columns_.size());
}

// Defined here, where Column is complete, as unique_ptr<Column> needs for destruction and move
// assignment.
BatchAppender::~BatchAppender() = default;
BatchAppender::BatchAppender(BatchAppender&&) noexcept = default;
BatchAppender& BatchAppender::operator=(BatchAppender&&) noexcept = default;

// `position` is a copy, so the caller's position is untouched; only the one message there is read.
Result<bool> BatchAppender::append(std::string_view bytes, size_t position) {
    VYK_ASSIGN(auto raw, read_message(bytes, position));
    // At an end-of-stream marker or the end of the bytes, nothing is appended and the answer is
    // false.
    if (!raw.message) return false;
    VYK_ASSIGN(const fb::RecordBatch* header, batch_header(raw));
    const size_t rows = size_t(header->length());
    // Every field is checked before any is appended to, so that a bad
    // message leaves the columns as they were.
    MessageCursor cursor(header, raw.body);
    for (size_t i = 0; i < columns_.size(); ++i) {
        const DataType& type = columns_[i]->type;
        FieldView& field = views_[i];
        VYK_ASSIGN(auto node, cursor.next_node());
        field.n = node.first;
        // Every column must have exactly the header's row count, since the rows are appended side
        // by side.
        if (field.n != rows) return fail(ipc_error("column length differs from the record batch's"));
        if (type.id() == TypeId::Null) continue;
        VYK_ASSIGN(field.validity, cursor.next_validity(field.n, node.second));
        if (type.is_binary_like()) {
            VYK_TRY(cursor.next_binary(type, field.n, field.offsets, field.data));
            continue;
        }
        VYK_ASSIGN(field.values, cursor.next_buffer());
        const size_t size = type.id() == TypeId::Boolean ? bitmap_bytes(field.n) : field.n * type.byte_width();
        if (field.values.size() < size) {
            return fail(ipc_error(type.id() == TypeId::Boolean ? "boolean buffer too short" : "value buffer too short"));
        }
    }
    // Every field has passed its checks, so appending from here on cannot fail partway.
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column& column = *columns_[i];
        const FieldView& field = views_[i];
        const auto valid = [&](size_t r) {
            return field.validity.empty() || get_bit(reinterpret_cast<const uint8_t*>(field.validity.data()), r);
        };
        // Added before the Null check, so Null columns count their rows too.
        column.length += rows;
        if (column.type.id() == TypeId::Null) continue;
        if (column.type.is_binary_like()) {
            for (size_t r = 0; r < rows; ++r) {
                if (!valid(r)) {
                    column.binary.append_null();
                    continue;
                }
                column.binary.append(field.data.substr(size_t(field.offsets[r]),
                                                       size_t(field.offsets[r + 1] - field.offsets[r])));
            }
            continue;
        }
        if (column.type.id() == TypeId::Boolean) {
            for (size_t r = 0; r < rows; ++r) {
                if (!valid(r)) {
                    column.bools.append_null();
                    continue;
                }
                column.bools.append(get_bit(reinterpret_cast<const uint8_t*>(field.values.data()), r));
            }
            continue;
        }
        // Fixed-width values are appended in one block, including the bytes under null slots,
        // while validity is appended one bit per row.
        column.values.append(field.values.data(), rows * column.type.byte_width());
        for (size_t r = 0; r < rows; ++r) column.validity.append(valid(r));
    }
    rows_ += rows;
    return true;
}

Result<std::vector<ArrayRef>> BatchAppender::finish() {
    std::vector<ArrayRef> arrays;
    arrays.reserve(columns_.size());
    for (const std::unique_ptr<Column>& owned : columns_) {
        Column& column = *owned;
        // Takes the length and resets it to zero in one step, so the next appends start a fresh
        // count.
        const size_t n = std::exchange(column.length, 0);
        switch (column.type.id()) {
            case TypeId::Null:
                arrays.push_back(Array::make(column.type, n, nullptr, {}));
                break;
            case TypeId::Boolean:
                arrays.push_back(column.bools.finish());
                break;
            case TypeId::Binary:
            case TypeId::Utf8: {
                // The binary builder's finish can fail, so its error is passed on.
                VYK_ASSIGN(ArrayRef array, column.binary.finish());
                arrays.push_back(std::move(array));
                break;
            }
            default:
                arrays.push_back(Array::make(column.type, n, column.validity.finish(), {column.values.finish()}));
        }
    }
    rows_ = 0;
    return arrays;
}

Result<FileReader> FileReader::open(std::string_view bytes) {
    // The trailer is the 4-byte footer length followed by the closing magic: 4 + 6 = 10 bytes.
    constexpr size_t kTrailer = 4 + kFileMagic.size();
    // At least 8 leading bytes must come before the trailer.
    if (bytes.size() < 8 + kTrailer || bytes.substr(0, kFileMagic.size()) != kFileMagic ||
        bytes.substr(bytes.size() - kFileMagic.size()) != kFileMagic)
        return fail(ipc_error("not an Arrow file: magic missing"));
    int32_t footer_length = static_cast<int32_t>(load_le<uint32_t>(bytes.data() + bytes.size() - kTrailer));
    // The footer must fit between those 8 leading bytes and the trailer.
    if (footer_length <= 0 || size_t(footer_length) > bytes.size() - kTrailer - 8)
        return fail(ipc_error("invalid footer length"));
    // E.g. a 1000-byte file with a 200-byte footer puts the footer at 1000 - 10 - 200 = 790.
    size_t footer_start = bytes.size() - kTrailer - size_t(footer_length);
    VYK_ASSIGN(auto table, VerifiedTable::verify<fb::Footer>(bytes.substr(footer_start, size_t(footer_length)), "footer"));
    const fb::Footer* footer = table.root<fb::Footer>();
    VYK_ASSIGN(auto schema, read_schema(footer->schema()));
    if (footer->dictionaries() && footer->dictionaries()->size() > 0)
        return fail(ipc_error("dictionary batches not supported"));
    std::vector<Block> blocks;
    if (footer->record_batches())
        for (const fb::Block* block : *footer->record_batches()) {
            fb::Block b = load_struct(block);
            // The blocks are copied out because the verified footer table is local to this call.
            blocks.push_back({b.offset(), b.meta_data_length(), b.body_length()});
        }
    return FileReader(bytes, footer_start, std::move(schema), std::move(blocks));
}

Result<RecordBatchRef> FileReader::read_record_batch(size_t i) const {
    if (i >= blocks_.size()) return fail(ipc_error("record batch index out of range"));
    const Block& b = blocks_[i];
    // Each bound is checked against what remains before the footer, so the sums are never formed
    // unchecked and no block reaches into the footer.
    if (b.offset < 0 || b.metadata_length < 0 || b.body_length < 0 || uint64_t(b.offset) > footer_start_ ||
        uint64_t(b.metadata_length) > footer_start_ - uint64_t(b.offset) ||
        uint64_t(b.body_length) > footer_start_ - uint64_t(b.offset) - uint64_t(b.metadata_length))
        return fail(ipc_error("record batch block outside the file"));
    // Cutting the view at the block's end keeps read_message from reading past the block's
    // declared metadata and body.
    std::string_view block = bytes_.substr(0, size_t(b.offset + b.metadata_length + b.body_length));
    size_t pos = size_t(b.offset);
    VYK_ASSIGN(auto raw, read_message(block, pos));
    // A zero metadata length reads as an end-of-stream marker, which is an error inside a file
    // block.
    if (!raw.message) return fail(ipc_error("record batch block holds no message"));
    return decode_batch(raw, schema_);
}

Result<std::vector<RecordBatchRef>> read_stream_bytes(std::string_view bytes) {
    VYK_ASSIGN(auto reader, StreamReader::open(bytes));
    std::vector<RecordBatchRef> batches;
    while (true) {
        VYK_ASSIGN(auto batch, reader.next());
        // A null batch marks the end of the stream.
        if (!batch) return batches;
        batches.push_back(std::move(batch));
    }
}

Result<std::vector<RecordBatchRef>> read_file_bytes(std::string_view bytes) {
    VYK_ASSIGN(auto reader, FileReader::open(bytes));
    std::vector<RecordBatchRef> batches;
    for (size_t i = 0; i < reader.num_record_batches(); ++i) {
        // The first batch that fails fails the whole read.
        VYK_ASSIGN(auto batch, reader.read_record_batch(i));
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace vyk::columnar::ipc
