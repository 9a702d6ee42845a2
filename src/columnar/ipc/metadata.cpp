/*
 * Converts between the library's schemas and the flatbuffers Schema table in both directions, and
 * frames and unframes single encapsulated messages. On write, build_schema walks the fields depth
 * first through build_field, and append_message frames the finished builder's bytes. On read,
 * read_message parses the framing at a position, copies the metadata into a VerifiedTable so it is
 * aligned and verified, then checks the version and body length and advances the position past the
 * body. read_schema converts a verified Schema table back, refusing dictionary fields and
 * recursing into struct children up to kMaxNesting levels.
 */
#include "columnar/ipc/metadata.hpp"

#include <cstring>

#include "columnar/error.hpp"
#include "util/little_endian.hpp"

namespace vyk::columnar::ipc {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// A plain value cast between the two enums, matched by the reverse cast in read_type after its
// range check.
fb::TimeUnit to_fb(TimeUnit unit) { return static_cast<fb::TimeUnit>(unit); }

// The type table of a field; returns its union tag through `tag`.
Offset<void> build_type(FlatBufferBuilder& fbb, const DataType& type, fb::Type& tag) {
    // Every integer type shares the one Int table and differs only by width and sign; e.g. UInt16
    // becomes Int(16, false), which read_type maps back through slot 1 of kUnsigned.
    auto integer = [&](int bits, bool is_signed) {
        tag = fb::Type_Int;
        return fb::CreateInt(fbb, bits, is_signed).Union();
    };
    switch (type.id()) {
        case TypeId::Null: tag = fb::Type_Null; return fb::CreateNull(fbb).Union();
        case TypeId::Boolean: tag = fb::Type_Bool; return fb::CreateBool(fbb).Union();
        case TypeId::Int8: return integer(8, true);
        case TypeId::Int16: return integer(16, true);
        case TypeId::Int32: return integer(32, true);
        case TypeId::Int64: return integer(64, true);
        case TypeId::UInt8: return integer(8, false);
        case TypeId::UInt16: return integer(16, false);
        case TypeId::UInt32: return integer(32, false);
        case TypeId::UInt64: return integer(64, false);
        case TypeId::Float32:
            tag = fb::Type_FloatingPoint;
            return fb::CreateFloatingPoint(fbb, fb::Precision_SINGLE).Union();
        case TypeId::Float64:
            tag = fb::Type_FloatingPoint;
            return fb::CreateFloatingPoint(fbb, fb::Precision_DOUBLE).Union();
        case TypeId::Date32: tag = fb::Type_Date; return fb::CreateDate(fbb, fb::DateUnit_DAY).Union();
        case TypeId::Date64: tag = fb::Type_Date; return fb::CreateDate(fbb, fb::DateUnit_MILLISECOND).Union();
        case TypeId::Binary: tag = fb::Type_Binary; return fb::CreateBinary(fbb).Union();
        case TypeId::Utf8: tag = fb::Type_Utf8; return fb::CreateUtf8(fbb).Union();
        case TypeId::Timestamp: {
            // A missing zone is written as a null offset, so the table has no timezone string and
            // read_type reads back an empty optional rather than an empty string.
            auto zone = type.zone() ? fbb.CreateString(*type.zone()) : Offset<flatbuffers::String>();
            tag = fb::Type_Timestamp;
            return fb::CreateTimestamp(fbb, to_fb(type.unit()), zone).Union();
        }
        // The Struct_ table carries nothing; the members travel as the Field's children vector,
        // built in build_field.
        case TypeId::Struct: tag = fb::Type_Struct_; return fb::CreateStruct_(fbb).Union();
    }
    // An id with no case above leaves `tag` as the caller preset it and returns a null offset;
    // build_field presets Type_NONE.
    return {};
}

Offset<flatbuffers::Vector<Offset<fb::KeyValue>>> build_metadata(FlatBufferBuilder& fbb, const Metadata& metadata) {
    // Empty metadata gives a null offset, so the optional vector is left out of the table, and
    // read_metadata answers an empty map for it.
    if (metadata.empty()) return 0;
    std::vector<Offset<fb::KeyValue>> entries;
    for (const auto& [key, value] : metadata)
        entries.push_back(fb::CreateKeyValue(fbb, fbb.CreateString(key), fbb.CreateString(value)));
    return fbb.CreateVector(entries);
}

// Children, strings and vectors are all created before CreateField, because flatbuffers must
// finish every object a table refers to before that table is started.
Offset<fb::Field> build_field(FlatBufferBuilder& fbb, const Field& field) {
    std::vector<Offset<fb::Field>> children;
    for (const auto& child : field.type().fields()) children.push_back(build_field(fbb, *child));
    auto name = fbb.CreateString(field.name());
    fb::Type tag = fb::Type_NONE;
    auto type = build_type(fbb, field.type(), tag);
    auto children_vector = fbb.CreateVector(children);
    auto metadata = build_metadata(fbb, field.metadata());
    // The 0 leaves the dictionary encoding out; read_field refuses any field that has one.
    return fb::CreateField(fbb, name, field.nullable(), tag, type, 0, children_vector, metadata);
}

// A null vector yields an empty map and a key without a value maps to an empty string; entries are
// assigned through operator[], so a later entry with the same key replaces an earlier one.
Result<Metadata> read_metadata(const flatbuffers::Vector<Offset<fb::KeyValue>>* entries) {
    Metadata metadata;
    if (!entries) return metadata;
    for (const auto* entry : *entries) {
        if (!entry->key()) return fail(ipc_error("metadata entry without a key"));
        metadata[entry->key()->str()] = entry->value() ? entry->value()->str() : "";
    }
    return metadata;
}

// Declared ahead because read_type calls read_field for struct children, and read_field calls
// read_type.
Result<FieldRef> read_field(const fb::Field* field, int depth);

Result<DataType> read_type(const fb::Field* field, int depth) {
    switch (field->type_type()) {
        case fb::Type_Null: return DataType(TypeId::Null);
        case fb::Type_Bool: return DataType(TypeId::Boolean);
        case fb::Type_Binary: return DataType(TypeId::Binary);
        case fb::Type_Utf8: return DataType(TypeId::Utf8);
        case fb::Type_Int: {
            const auto* t = field->type_as_Int();
            // A tag whose table is missing breaks out of the switch to the generic error at the
            // end.
            if (!t) break;
            static const TypeId kSigned[] = {TypeId::Int8, TypeId::Int16, TypeId::Int32, TypeId::Int64};
            static const TypeId kUnsigned[] = {TypeId::UInt8, TypeId::UInt16, TypeId::UInt32, TypeId::UInt64};
            int width = t->bit_width();
            // Maps widths 8, 16, 32 and 64 to slots 0 to 3; e.g. a signed width of 32 picks
            // kSigned[2], Int32, while a width such as 24 gives -1 and an error.
            int slot = width == 8 ? 0 : width == 16 ? 1 : width == 32 ? 2 : width == 64 ? 3 : -1;
            if (slot < 0) return fail(ipc_error("integer of " + std::to_string(width) + " bits not supported"));
            return DataType(t->is_signed() ? kSigned[slot] : kUnsigned[slot]);
        }
        case fb::Type_FloatingPoint: {
            const auto* t = field->type_as_FloatingPoint();
            if (!t) break;
            if (t->precision() == fb::Precision_SINGLE) return DataType(TypeId::Float32);
            if (t->precision() == fb::Precision_DOUBLE) return DataType(TypeId::Float64);
            return fail(ipc_error("half-precision floats not supported"));
        }
        case fb::Type_Date: {
            const auto* t = field->type_as_Date();
            if (!t) break;
            // Every unit other than DAY reads as Date64.
            return DataType(t->unit() == fb::DateUnit_DAY ? TypeId::Date32 : TypeId::Date64);
        }
        case fb::Type_Timestamp: {
            const auto* t = field->type_as_Timestamp();
            // The unit is range-checked before the cast to TimeUnit, so an out-of-range value from
            // outside bytes reaches the generic invalid-table error instead of becoming an
            // unlisted TimeUnit.
            if (!t || t->unit() < fb::TimeUnit_SECOND || t->unit() > fb::TimeUnit_NANOSECOND) break;
            std::optional<std::string> zone;
            if (t->timezone()) zone = t->timezone()->str();
            return DataType::timestamp(static_cast<TimeUnit>(t->unit()), std::move(zone));
        }
        case fb::Type_Struct_: {
            // Top-level fields start at depth 0 and each struct level adds one, so refusing at
            // kMaxNesting bounds the recursion through read_field on hostile input.
            if (depth >= kMaxNesting) return fail(ipc_error("struct nesting too deep"));
            std::vector<FieldRef> children;
            if (field->children())
                for (const auto* child : *field->children()) {
                    VYK_ASSIGN(auto converted, read_field(child, depth + 1));
                    children.push_back(std::move(converted));
                }
            return DataType::struct_of(std::move(children));
        }
        default: {
            // EnumNameType gives an empty name for values it does not know, hence the fallback to
            // "unknown".
            const char* name = fb::EnumNameType(field->type_type());
            return fail(ipc_error(std::string("data type ") + (name && *name ? name : "unknown") + " not supported"));
        }
    }
    return fail(ipc_error("field type table missing or invalid"));
}

Result<FieldRef> read_field(const fb::Field* field, int depth) {
    if (!field) return fail(ipc_error("null field in schema"));
    // Checked before the type, so a dictionary-encoded field is refused whatever its value type.
    if (field->dictionary()) return fail(ipc_error("dictionary-encoded fields not supported"));
    VYK_ASSIGN(auto type, read_type(field, depth));
    VYK_ASSIGN(auto metadata, read_metadata(field->custom_metadata()));
    // A field without a name gets an empty one.
    return make_field(field->name() ? field->name()->str() : "", std::move(type), field->nullable(),
                      std::move(metadata));
}

}  // namespace

// The fields vector is created before the metadata and the Schema table, keeping every referenced
// object finished before CreateSchema starts; the endianness written is the one read_schema
// requires.
Offset<fb::Schema> build_schema(FlatBufferBuilder& fbb, const Schema& schema) {
    std::vector<Offset<fb::Field>> fields;
    for (const auto& field : schema.fields()) fields.push_back(build_field(fbb, *field));
    auto fields_vector = fbb.CreateVector(fields);
    auto metadata = build_metadata(fbb, schema.metadata());
    return fb::CreateSchema(fbb, fb::Endianness_Little, fields_vector, metadata);
}

// An absent fields vector gives a schema with no fields; the first field that fails to convert
// fails the whole schema.
Result<SchemaRef> read_schema(const fb::Schema* schema) {
    if (!schema) return fail(ipc_error("missing schema"));
    if (schema->endianness() != fb::Endianness_Little) return fail(ipc_error("big-endian data not supported"));
    std::vector<FieldRef> fields;
    if (schema->fields())
        for (const auto* field : *schema->fields()) {
            VYK_ASSIGN(auto converted, read_field(field, 0));
            fields.push_back(std::move(converted));
        }
    VYK_ASSIGN(auto metadata, read_metadata(schema->custom_metadata()));
    return make_schema(std::move(fields), std::move(metadata));
}

void append_message(std::string& out, const FlatBufferBuilder& fbb) {
    size_t size = fbb.GetSize();
    // Pads so that the 8 framing bytes plus the metadata end on a 64-byte boundary; e.g. a
    // 100-byte message gives 8 + 100 = 108, rounded up to 128, so padded is 120 and 20 zero bytes
    // follow it.
    size_t padded = pad_to_alignment(8 + size) - 8;
    uint32_t continuation = kContinuation;
    // The length word holds the padded size, so a reader that skips that many bytes lands at the
    // body.
    int32_t length = static_cast<int32_t>(padded);
    out.append(reinterpret_cast<const char*>(&continuation), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(fbb.GetBufferPointer()), size);
    out.append(padded - size, '\0');
}

template <class T>
Result<VerifiedTable> VerifiedTable::verify(std::string_view bytes, const char* what) {
    VerifiedTable table;
    // Rounds up to whole 64-bit words (e.g. 13 bytes take 2 words) so the root lies on an 8-byte
    // boundary whatever the input's alignment; the verifier is still given the true byte size.
    table.words_.resize((bytes.size() + 7) / 8);
    if (!bytes.empty()) std::memcpy(table.words_.data(), bytes.data(), bytes.size());
    // The depth and table-count limits bound the verifier's work on hostile input.
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(table.words_.data()), bytes.size(),
                                   /*max_depth=*/128, /*max_tables=*/1000000);
    // Fewer than 8 bytes is refused without running the verifier.
    if (bytes.size() < 8 || !verifier.VerifyBuffer<T>(nullptr))
        return fail(ipc_error(std::string("invalid flatbuffers ") + what));
    return table;
}

// The template is defined in this file, so only these two instantiations exist for callers.
template Result<VerifiedTable> VerifiedTable::verify<fb::Message>(std::string_view, const char*);
template Result<VerifiedTable> VerifiedTable::verify<fb::Footer>(std::string_view, const char*);

Result<RawMessage> read_message(std::string_view bytes, size_t& pos) {
    RawMessage raw;
    // Exactly at the end of the bytes answers an empty RawMessage, whose null message means no
    // more messages.
    if (pos == bytes.size()) return raw;
    if (bytes.size() - pos < 4) return fail(ipc_error("truncated message length"));
    int32_t length = static_cast<int32_t>(load_le<uint32_t>(bytes.data() + pos));
    pos += 4;
    // The current framing puts the continuation word before the length; the older framing starts
    // with the length, so any other first word is taken as the length itself.
    if (static_cast<uint32_t>(length) == kContinuation) {
        if (bytes.size() - pos < 4) return fail(ipc_error("truncated message length"));
        length = static_cast<int32_t>(load_le<uint32_t>(bytes.data() + pos));
        pos += 4;
    }
    // A zero length is the end-of-stream marker; pos is left just past it.
    if (length == 0) return raw;
    // Lengths of 2^31 and above turn negative in the int32 cast and are refused here along with
    // lengths beyond the remaining bytes.
    if (length < 0 || size_t(length) > bytes.size() - pos)
        return fail(ipc_error("message length " + std::to_string(length) + " exceeds the remaining " +
                              std::to_string(bytes.size() - pos) + " bytes"));
    VYK_ASSIGN(raw.table, VerifiedTable::verify<fb::Message>(bytes.substr(pos, size_t(length)), "message"));
    // The root points into raw.table's own word vector, whose heap storage stays put when the
    // RawMessage is moved.
    raw.message = raw.table.root<fb::Message>();
    pos += size_t(length);
    if (raw.message->version() < fb::MetadataVersion_V4 || raw.message->version() > fb::MetadataVersion_V5)
        return fail(ipc_error("unsupported metadata version"));
    int64_t body_length = raw.message->body_length();
    // The body follows the padded metadata directly and is a view into `bytes`, not a copy, so the
    // caller's bytes must outlive it.
    if (body_length < 0 || uint64_t(body_length) > bytes.size() - pos)
        return fail(ipc_error("message body of " + std::to_string(body_length) + " bytes exceeds the remaining " +
                              std::to_string(bytes.size() - pos) + " bytes"));
    raw.body = bytes.substr(pos, size_t(body_length));
    pos += size_t(body_length);
    return raw;
}

}  // namespace vyk::columnar::ipc
