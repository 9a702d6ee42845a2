#include "columnar/ipc/reader.hpp"

#include <cstring>
#include <limits>

#include "columnar/error.hpp"
#include "columnar/ipc/metadata.hpp"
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
    T value;
    std::memcpy(static_cast<void*>(&value), static_cast<const void*>(p), sizeof value);
    return value;
}

// Walks the field nodes and buffers of one record batch message in the
// depth-first order of the schema's fields.
class BatchDecoder {
public:
    BatchDecoder(const fb::RecordBatch* header, std::string_view body) : header_(header), body_(body) {}

    Result<ArrayRef> read_array(const DataType& type, int depth) {
        if (depth > kMaxNesting) return fail(ipc_error("struct nesting too deep"));
        VYK_ASSIGN(fb::FieldNode node, next_node());
        int64_t length = node.length(), null_count = node.null_count();
        if (length < 0 || length > kMaxLength || null_count < 0 || null_count > length)
            return fail(ipc_error("invalid field node length or null count"));
        size_t n = size_t(length);
        if (type.id() == TypeId::Null) return Array::make(type, n, nullptr, {});
        VYK_ASSIGN(auto validity_bytes, next_buffer());
        BufferRef validity;
        if (null_count > 0) {
            if (validity_bytes.size() < bitmap_bytes(n)) return fail(ipc_error("validity buffer too short"));
            validity = Buffer::copy_of(validity_bytes.data(), bitmap_bytes(n));
        }
        switch (type.id()) {
            case TypeId::Boolean: {
                VYK_ASSIGN(auto bits, next_buffer());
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
                    if (child->length() != n) return fail(ipc_error("struct child length differs from the struct's"));
                    children.push_back(std::move(child));
                }
                return Array::make(type, n, validity, {}, std::move(children));
            }
            default: {
                VYK_ASSIGN(auto values, next_buffer());
                size_t size = n * type.byte_width();
                if (values.size() < size) return fail(ipc_error("value buffer too short"));
                return Array::make(type, n, validity, {Buffer::copy_of(values.data(), size)});
            }
        }
    }

private:
    Result<fb::FieldNode> next_node() {
        const auto* nodes = header_->nodes();
        if (!nodes || node_index_ >= nodes->size()) return fail(ipc_error("record batch has too few field nodes"));
        return load_struct(nodes->Get(node_index_++));
    }

    Result<std::string_view> next_buffer() {
        const auto* buffers = header_->buffers();
        if (!buffers || buffer_index_ >= buffers->size()) return fail(ipc_error("record batch has too few buffers"));
        fb::Buffer buffer = load_struct(buffers->Get(buffer_index_++));
        int64_t offset = buffer.offset(), length = buffer.length();
        if (offset < 0 || length < 0 || uint64_t(offset) > body_.size() || uint64_t(length) > body_.size() - uint64_t(offset))
            return fail(ipc_error("buffer outside the message body"));
        return body_.substr(size_t(offset), size_t(length));
    }

    Result<ArrayRef> read_binary(const DataType& type, size_t n, BufferRef validity) {
        VYK_ASSIGN(auto offset_bytes, next_buffer());
        VYK_ASSIGN(auto data, next_buffer());
        // An empty array may omit its single offset. The size is checked
        // before anything is allocated for the declared length.
        if (n > 0 && offset_bytes.size() < (n + 1) * sizeof(int32_t))
            return fail(ipc_error("offset buffer too short"));
        std::vector<int32_t> offsets(n + 1, 0);
        if (n > 0) std::memcpy(offsets.data(), offset_bytes.data(), (n + 1) * sizeof(int32_t));
        if (offsets[0] < 0) return fail(ipc_error("negative value offset"));
        for (size_t i = 0; i < n; ++i)
            if (offsets[i + 1] < offsets[i]) return fail(ipc_error("value offsets decrease"));
        if (size_t(offsets[n]) > data.size()) return fail(ipc_error("value offsets exceed the data buffer"));
        if (type.id() == TypeId::Utf8)
            for (size_t i = 0; i < n; ++i)
                if (!is_valid_utf8(data.substr(size_t(offsets[i]), size_t(offsets[i + 1] - offsets[i]))))
                    return fail(ipc_error("invalid UTF-8 in a Utf8 value"));
        return Array::make(type, n, std::move(validity),
                           {Buffer::copy_of(offsets.data(), offsets.size() * sizeof(int32_t)),
                            Buffer::copy_of(data.data(), size_t(offsets[n]))});
    }

    const fb::RecordBatch* header_;
    std::string_view body_;
    flatbuffers::uoffset_t node_index_ = 0;
    flatbuffers::uoffset_t buffer_index_ = 0;
};

Result<RecordBatchRef> decode_batch(const RawMessage& raw, const SchemaRef& schema) {
    switch (raw.message->header_type()) {
        case fb::MessageHeader_RecordBatch: break;
        case fb::MessageHeader_DictionaryBatch: return fail(ipc_error("dictionary batches not supported"));
        default: return fail(ipc_error("expected a record batch message"));
    }
    const fb::RecordBatch* header = raw.message->header_as_RecordBatch();
    if (!header) return fail(ipc_error("record batch header missing"));
    if (header->compression()) return fail(ipc_error("compressed record batches not supported"));
    if (header->length() < 0 || header->length() > kMaxLength) return fail(ipc_error("invalid record batch length"));
    BatchDecoder decoder(header, raw.body);
    std::vector<ArrayRef> columns;
    for (const auto& field : schema->fields()) {
        VYK_ASSIGN(auto column, decoder.read_array(field->type(), 0));
        columns.push_back(std::move(column));
    }
    return RecordBatch::make(schema, std::move(columns), size_t(header->length()));
}

int32_t load_i32(std::string_view bytes, size_t pos) {
    int32_t v;
    std::memcpy(&v, bytes.data() + pos, 4);
    return v;
}

}  // namespace

size_t StreamReader::first_message_length(std::string_view bytes) {
    if (bytes.size() < 8) return 0;
    uint32_t continuation;
    std::memcpy(&continuation, bytes.data(), 4);
    const int32_t metadata_length = load_i32(bytes, 4);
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
    return StreamReader(bytes, pos, std::move(schema));
}

Result<RecordBatchRef> StreamReader::next() {
    if (done_) return RecordBatchRef();
    VYK_ASSIGN(auto raw, read_message(bytes_, pos_));
    if (!raw.message) {
        done_ = true;
        return RecordBatchRef();
    }
    return decode_batch(raw, schema_);
}

Result<FileReader> FileReader::open(std::string_view bytes) {
    constexpr size_t kTrailer = 4 + kFileMagic.size();
    if (bytes.size() < 8 + kTrailer || bytes.substr(0, kFileMagic.size()) != kFileMagic ||
        bytes.substr(bytes.size() - kFileMagic.size()) != kFileMagic)
        return fail(ipc_error("not an Arrow file: magic missing"));
    int32_t footer_length = load_i32(bytes, bytes.size() - kTrailer);
    if (footer_length <= 0 || size_t(footer_length) > bytes.size() - kTrailer - 8)
        return fail(ipc_error("invalid footer length"));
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
            blocks.push_back({b.offset(), b.meta_data_length(), b.body_length()});
        }
    return FileReader(bytes, footer_start, std::move(schema), std::move(blocks));
}

Result<RecordBatchRef> FileReader::read_record_batch(size_t i) const {
    if (i >= blocks_.size()) return fail(ipc_error("record batch index out of range"));
    const Block& b = blocks_[i];
    if (b.offset < 0 || b.metadata_length < 0 || b.body_length < 0 || uint64_t(b.offset) > footer_start_ ||
        uint64_t(b.metadata_length) > footer_start_ - uint64_t(b.offset) ||
        uint64_t(b.body_length) > footer_start_ - uint64_t(b.offset) - uint64_t(b.metadata_length))
        return fail(ipc_error("record batch block outside the file"));
    std::string_view block = bytes_.substr(0, size_t(b.offset + b.metadata_length + b.body_length));
    size_t pos = size_t(b.offset);
    VYK_ASSIGN(auto raw, read_message(block, pos));
    if (!raw.message) return fail(ipc_error("record batch block holds no message"));
    return decode_batch(raw, schema_);
}

Result<std::vector<RecordBatchRef>> read_stream_bytes(std::string_view bytes) {
    VYK_ASSIGN(auto reader, StreamReader::open(bytes));
    std::vector<RecordBatchRef> batches;
    while (true) {
        VYK_ASSIGN(auto batch, reader.next());
        if (!batch) return batches;
        batches.push_back(std::move(batch));
    }
}

Result<std::vector<RecordBatchRef>> read_file_bytes(std::string_view bytes) {
    VYK_ASSIGN(auto reader, FileReader::open(bytes));
    std::vector<RecordBatchRef> batches;
    for (size_t i = 0; i < reader.num_record_batches(); ++i) {
        VYK_ASSIGN(auto batch, reader.read_record_batch(i));
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace vyk::columnar::ipc
