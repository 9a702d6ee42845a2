// The Thrift compact protocol, as far as Parquet metadata uses it.
//
// A struct is a sequence of fields ended by a stop byte (0). A field header
// is one byte: the high nibble is the field id's delta from the previous
// field of the same struct (1..15), the low nibble the value type; a delta
// of 0 means the id follows as a zigzag varint. Integers (i16, i32, i64) are
// zigzag varints, i8 one byte, doubles 8 little-endian bytes, binary a
// varint length and the bytes. A bool field carries its value in the type
// nibble (1 true, 2 false). A list header is one byte: the size in the high
// nibble (0..14) and the element type in the low one, or 0xF and the size as
// a varint. A map is a varint size and, when not empty, one byte of key and
// value types.
//
// The reader works on bytes from outside: every length and count is checked
// against the bytes that remain, nesting is bounded, and fields it is not
// asked for are skipped whatever their type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk::parquet::thrift {

enum class Type : uint8_t {
    Stop = 0, True = 1, False = 2, I8 = 3, I16 = 4, I32 = 5, I64 = 6, Double = 7,
    Binary = 8, List = 9, Set = 10, Map = 11, Struct = 12,
};

class CompactWriter {
public:
    // Fields of the innermost open struct, in rising id order.
    void field_bool(int16_t id, bool value) { field_header(id, value ? Type::True : Type::False); }
    void field_i8(int16_t id, int8_t value);
    void field_i32(int16_t id, int32_t value);
    void field_i64(int16_t id, int64_t value);
    void field_binary(int16_t id, std::string_view value);
    // Opens a struct-valued field; close it with end_struct.
    void field_struct(int16_t id);
    // Opens a list-valued field of `size` elements, which follow as values.
    void field_list(int16_t id, Type element, size_t size);

    // List elements.
    void i32(int32_t value) { zigzag(value); }
    void binary(std::string_view value);
    // Opens a struct as a list element or as the top-level value.
    void begin_struct();
    void end_struct();

    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void field_header(int16_t id, Type type);
    void varint(uint64_t value);
    void zigzag(int64_t value) { varint((uint64_t(value) << 1) ^ uint64_t(value >> 63)); }

    std::string out_;
    std::vector<int16_t> last_ids_;
    int16_t last_id_ = 0;
};

struct ListHeader {
    Type element;
    size_t size;
};

class CompactReader {
public:
    explicit CompactReader(std::string_view bytes) : bytes_(bytes) {}

    // Reads one struct: calls `on_field(id, type)` for each field until the
    // stop byte. The callback reads the value with the functions below, or
    // answers `skip(type)`; it answers a Status.
    template <class OnField>
    Status read_struct(OnField&& on_field) {
        VYK_TRY(enter());
        int16_t last_id = 0;
        for (;;) {
            VYK_ASSIGN(auto header, field_header(last_id));
            if (header.type == Type::Stop) break;
            last_id = header.id;
            VYK_TRY(on_field(header.id, header.type));
        }
        --depth_;
        return {};
    }

    // The value of a field of type `type`. Integers of any width are read
    // when they fit; any other mismatch of types is an error.
    Result<bool> read_bool(Type type);
    Result<int32_t> read_i32(Type type);
    Result<int64_t> read_i64(Type type);
    Result<std::string_view> read_binary(Type type);
    // A list's header; its elements follow as values of the element type
    // (read them with the functions above, structs with read_struct).
    Result<ListHeader> read_list(Type type);
    // Skips a field's value.
    Status skip(Type type);

    size_t position() const { return pos_; }

private:
    struct FieldHeader {
        int16_t id;
        Type type;
    };
    Result<FieldHeader> field_header(int16_t last_id);
    Result<uint8_t> byte();
    Result<uint64_t> varint();
    Result<int64_t> zigzag();
    Result<int64_t> read_integer(Type type);
    // Skips a list or map element: a bool there is one byte.
    Status skip_element(Type type);
    Status enter();

    std::string_view bytes_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace vyk::parquet::thrift
