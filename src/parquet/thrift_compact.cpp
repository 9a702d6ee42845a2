/*
 * Encodes and decodes the Thrift compact protocol used by Parquet metadata. CompactWriter appends
 * to one string: field headers store the id as a delta from the previous field of the same struct,
 * so begin_struct and end_struct push and pop the last id on a stack. CompactReader walks a view
 * of the input with a position and a nesting depth. Every read checks the bytes left, and skip can
 * step over a value of any type, recursing through lists, maps and structs under the depth limit.
 */
#include "parquet/thrift_compact.hpp"

#include <limits>

#include "parquet/error.hpp"

namespace vyk::parquet::thrift {

namespace {

// Deeper nesting than Parquet metadata ever uses is taken as damage.
constexpr int kMaxDepth = 32;

// Keeps only the error of a Result, for reads whose value is skipped.
template <class T>
Status discard(Result<T> value) {
    if (!value) return fail(std::move(value).error());
    return {};
}

EngineError damaged(const std::string& what) { return parquet_error("Couldn't deserialize thrift: " + what); }

}  // namespace

// Little-endian base-128: seven bits per byte, low bits first, with the high bit set on every byte
// but the last. 300 becomes 0xAC 0x02.
void CompactWriter::varint(uint64_t value) {
    while (value >= 0x80) {
        out_.push_back(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    out_.push_back(char(value));
}

void CompactWriter::field_header(int16_t id, Type type) {
    const int delta = id - last_id_;
    // Ids at most 15 above the previous one fit the header byte: previous id 1, id 4 and type I32
    // (5) give 0x35. Falling or larger jumps write the type byte alone and then the id as a zigzag
    // varint.
    if (delta > 0 && delta <= 15) {
        out_.push_back(char(delta << 4 | int(type)));
    } else {
        out_.push_back(char(type));
        zigzag(id);
    }
    last_id_ = id;
}

void CompactWriter::field_i8(int16_t id, int8_t value) {
    field_header(id, Type::I8);
    out_.push_back(char(value));
}

void CompactWriter::field_i32(int16_t id, int32_t value) {
    field_header(id, Type::I32);
    zigzag(value);
}

void CompactWriter::field_i64(int16_t id, int64_t value) {
    field_header(id, Type::I64);
    zigzag(value);
}

void CompactWriter::field_binary(int16_t id, std::string_view value) {
    field_header(id, Type::Binary);
    binary(value);
}

void CompactWriter::binary(std::string_view value) {
    varint(value.size());
    out_.append(value);
}

void CompactWriter::field_struct(int16_t id) {
    field_header(id, Type::Struct);
    begin_struct();
}

void CompactWriter::field_list(int16_t id, Type element, size_t size) {
    field_header(id, Type::List);
    // Sizes 0..14 share the byte with the element type: 3 I32 elements give 0x35. Size 15 or more
    // sets the nibble to 0xF and follows with a varint, so 20 elements give 0xF5 0x14.
    if (size < 15) {
        out_.push_back(char(size << 4 | int(element)));
    } else {
        out_.push_back(char(0xF0 | int(element)));
        varint(size);
    }
}

void CompactWriter::begin_struct() {
    // Field ids count from 0 within each struct, so the enclosing struct's last id is saved and
    // restored by end_struct.
    last_ids_.push_back(last_id_);
    last_id_ = 0;
}

void CompactWriter::end_struct() {
    out_.push_back(char(Type::Stop));
    last_id_ = last_ids_.back();
    last_ids_.pop_back();
}

Result<uint8_t> CompactReader::byte() {
    if (pos_ >= bytes_.size()) return fail(damaged("unexpected end of data"));
    return uint8_t(bytes_[pos_++]);
}

Result<uint64_t> CompactReader::varint() {
    uint64_t value = 0;
    // At most ten bytes (shifts 0 to 63) before the value is refused as too long.
    for (int shift = 0; shift < 64; shift += 7) {
        VYK_ASSIGN(uint8_t b, byte());
        value |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
    return fail(damaged("varint too long"));
}

Result<int64_t> CompactReader::zigzag() {
    VYK_ASSIGN(uint64_t raw, varint());
    // Undoes the zigzag mapping: raw 3 gives 1 ^ -1 = -2, raw 4 gives 2.
    return int64_t(raw >> 1) ^ -int64_t(raw & 1);
}

Status CompactReader::enter() {
    // Each enter is matched by a decrement once the nested value is read; an error leaves the
    // depth raised, but the read stops then anyway.
    if (++depth_ > kMaxDepth) return fail(damaged("nesting too deep"));
    return {};
}

Result<CompactReader::FieldHeader> CompactReader::field_header(int16_t last_id) {
    VYK_ASSIGN(uint8_t b, byte());
    const auto type = Type(b & 0x0F);
    if (type == Type::Stop) return FieldHeader{0, Type::Stop};
    // Type nibbles above Struct (13 to 15) have no meaning in the protocol.
    if (type > Type::Struct) return fail(damaged("unknown field type " + std::to_string(int(type))));
    const int delta = b >> 4;
    if (delta != 0) return FieldHeader{int16_t(last_id + delta), type};
    VYK_ASSIGN(int64_t id, zigzag());
    if (id < std::numeric_limits<int16_t>::min() || id > std::numeric_limits<int16_t>::max())
        return fail(damaged("field id out of range"));
    return FieldHeader{int16_t(id), type};
}

Result<bool> CompactReader::read_bool(Type type) {
    if (type == Type::True) return true;
    if (type == Type::False) return false;
    return fail(damaged("expected a bool"));
}

Result<int64_t> CompactReader::read_integer(Type type) {
    switch (type) {
        case Type::I8: {
            VYK_ASSIGN(uint8_t b, byte());
            // i8 is one raw byte, sign-extended.
            return int64_t(int8_t(b));
        }
        // I16, I32 and I64 share the zigzag varint encoding, so all three are read alike and
        // narrowed by the caller.
        case Type::I16:
        case Type::I32:
        case Type::I64: return zigzag();
        default: return fail(damaged("expected an integer"));
    }
}

Result<int32_t> CompactReader::read_i32(Type type) {
    VYK_ASSIGN(int64_t value, read_integer(type));
    // A wider integer is accepted when its value fits in 32 bits.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return fail(damaged("i32 out of range"));
    return int32_t(value);
}

Result<int64_t> CompactReader::read_i64(Type type) { return read_integer(type); }

Result<std::string_view> CompactReader::read_binary(Type type) {
    if (type != Type::Binary) return fail(damaged("expected binary"));
    VYK_ASSIGN(uint64_t size, varint());
    // The view points into the input bytes, with no copy, so it lives only as long as they do.
    if (size > bytes_.size() - pos_) return fail(damaged("binary longer than the data"));
    std::string_view value = bytes_.substr(pos_, size);
    pos_ += size;
    return value;
}

Result<ListHeader> CompactReader::read_list(Type type) {
    if (type != Type::List && type != Type::Set) return fail(damaged("expected a list"));
    VYK_ASSIGN(uint8_t b, byte());
    ListHeader header{Type(b & 0x0F), size_t(b >> 4)};
    // Nibble 15 means the real size follows as a varint.
    if (header.size == 15) {
        VYK_ASSIGN(uint64_t size, varint());
        header.size = size;
    }
    if (header.element == Type::Stop || header.element > Type::Struct)
        return fail(damaged("unknown list element type"));
    // Every element takes at least one byte.
    if (header.size > bytes_.size() - pos_) return fail(damaged("list longer than the data"));
    return header;
}

Status CompactReader::skip_element(Type type) {
    if (type == Type::True || type == Type::False) return discard(byte());
    return skip(type);
}

Status CompactReader::skip(Type type) {
    switch (type) {
        // A bool field's value is in its type nibble, so there is nothing left to consume.
        case Type::True:
        case Type::False: return {};
        case Type::I8: return discard(byte());
        case Type::I16:
        case Type::I32:
        case Type::I64: return discard(varint());
        case Type::Double:
            if (bytes_.size() - pos_ < 8) return fail(damaged("unexpected end of data"));
            pos_ += 8;
            return {};
        case Type::Binary: return discard(read_binary(type));
        case Type::List:
        case Type::Set: {
            VYK_ASSIGN(ListHeader list, read_list(type));
            VYK_TRY(enter());
            for (size_t i = 0; i < list.size; ++i) VYK_TRY(skip_element(list.element));
            --depth_;
            return {};
        }
        case Type::Map: {
            VYK_ASSIGN(uint64_t size, varint());
            if (size == 0) return {};
            // Each entry takes at least a key byte and a value byte, so more entries than half the
            // remaining bytes cannot fit. An empty map has no type byte, hence the early return.
            if (size > (bytes_.size() - pos_) / 2) return fail(damaged("map longer than the data"));
            VYK_ASSIGN(uint8_t types, byte());
            VYK_TRY(enter());
            for (uint64_t i = 0; i < size; ++i) {
                VYK_TRY(skip_element(Type(types >> 4)));
                VYK_TRY(skip_element(Type(types & 0x0F)));
            }
            --depth_;
            return {};
        }
        // A nested struct is skipped field by field, each field through skip again, under the same
        // depth limit.
        case Type::Struct: return read_struct([this](int16_t, Type field) { return skip(field); });
        // A value of type Stop can only come from a list or map element type.
        case Type::Stop: break;
    }
    return fail(damaged("unexpected stop"));
}

}  // namespace vyk::parquet::thrift
