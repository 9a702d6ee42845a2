// Types, arrays, builders and record batches.
#include <gtest/gtest.h>

#include "array_helpers.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::columnar {
namespace {

using namespace testing;

// Each case pairs a type with the exact text name() must give. Timestamps show their unit and
// either None or Some with the quoted zone, and any quote or backslash inside the zone is escaped,
// as the third timestamp case checks. Structs list each child as a quoted name, a colon and the
// child's type name.
TEST(DataTypeTest, DisplayNames) {
    struct Case {
        DataType type;
        const char* name;
    };
    const Case cases[] = {
        {TypeId::Null, "Null"},       {TypeId::Boolean, "Boolean"}, {TypeId::Int8, "Int8"},
        {TypeId::Int16, "Int16"},     {TypeId::Int32, "Int32"},     {TypeId::Int64, "Int64"},
        {TypeId::UInt8, "UInt8"},     {TypeId::UInt16, "UInt16"},   {TypeId::UInt32, "UInt32"},
        {TypeId::UInt64, "UInt64"},   {TypeId::Float32, "Float32"}, {TypeId::Float64, "Float64"},
        {TypeId::Date32, "Date32"},   {TypeId::Date64, "Date64"},   {TypeId::Binary, "Binary"},
        {TypeId::Utf8, "Utf8"},
        {DataType::timestamp(TimeUnit::Microsecond), "Timestamp(Microsecond, None)"},
        {DataType::timestamp(TimeUnit::Second, "Europe/Paris"), "Timestamp(Second, Some(\"Europe/Paris\"))"},
        {DataType::timestamp(TimeUnit::Nanosecond, "a\"b\\c"), "Timestamp(Nanosecond, Some(\"a\\\"b\\\\c\"))"},
        {DataType::struct_of({make_field("a", TypeId::Int64), make_field("b", TypeId::Utf8)}),
         "Struct(\"a\": Int64, \"b\": Utf8)"},
    };
    // EXPECT_EQ does not stop the loop, so a single run reports every wrong name.
    for (const auto& c : cases) EXPECT_EQ(c.type.name(), c.name);
}

// Equality compares the parameters as well as the type id: unit, zone, child nullability and
// schema metadata. The two structs differ only in whether their one child is nullable, and the two
// schemas differ only in their metadata.
TEST(DataTypeTest, EqualityLooksAtParameters) {
    EXPECT_EQ(DataType::timestamp(TimeUnit::Second), DataType::timestamp(TimeUnit::Second));
    EXPECT_NE(DataType::timestamp(TimeUnit::Second), DataType::timestamp(TimeUnit::Millisecond));
    EXPECT_NE(DataType::timestamp(TimeUnit::Second), DataType::timestamp(TimeUnit::Second, "UTC"));
    EXPECT_NE(DataType::struct_of({make_field("a", TypeId::Int64)}),
              DataType::struct_of({make_field("a", TypeId::Int64, false)}));
    Schema a({make_field("x", TypeId::Int32)}, {{"k", "v"}});
    Schema b({make_field("x", TypeId::Int32)});
    EXPECT_FALSE(a == b);
}

TEST(ArrayTest, BuildersKeepValuesAndNulls) {
    // Builders take optionals, and each nullopt becomes a null slot that the null count includes.
    auto ints = int64s({1, std::nullopt, -3});
    EXPECT_EQ(ints->null_count(), 1u);
    EXPECT_EQ(texts(*ints), (Texts{"1", "null", "-3"}));
    EXPECT_EQ(texts(*bools({true, std::nullopt, false})), (Texts{"true", "null", "false"}));
    EXPECT_EQ(texts(*strings({"ab", std::nullopt, ""})), (Texts{"ab", "null", ""}));
    // Binary values display as lowercase hex, one pair of digits per byte, so the bytes 0x01 and
    // 0xff read "01ff".
    EXPECT_EQ(texts(*strings({"\x01\xff"}, TypeId::Binary)), (Texts{"01ff"}));
    // Without nulls no bitmap is kept.
    EXPECT_EQ(int64s({1, 2})->validity(), nullptr);
}

// Every buffer must start at an address that is a multiple of kBufferAlignment and have a capacity
// that is a multiple of it too.
TEST(ArrayTest, BuffersAreAlignedAndCounted) {
    auto array = strings({"hello", "world"});
    for (const auto& buffer : array->buffers()) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->data()) % kBufferAlignment, 0u);
        EXPECT_EQ(buffer->capacity() % kBufferAlignment, 0u);
    }
    // buffer_memory_size adds up capacities rather than bytes in use, so it counts the alignment
    // padding as well.
    EXPECT_EQ(array->buffer_memory_size(), array->buffers()[0]->capacity() + array->buffers()[1]->capacity());
    // A slice reports the whole buffers it keeps alive.
    EXPECT_EQ(array->slice(1, 1)->buffer_memory_size(), array->buffer_memory_size());
}

TEST(ArrayTest, SlicesShareBuffersAndRecountNulls) {
    auto array = int32s({1, std::nullopt, 3, 4, std::nullopt});
    // slice(2, 2) covers parent rows 2 and 3 (values 3 and 4) and shares the parent's first buffer
    // instead of copying it.
    auto slice = array->slice(2, 2);
    EXPECT_EQ(slice->buffers()[0], array->buffers()[0]);
    // The null count is recounted over the slice's own rows, so it is 0 even though the parent has
    // 2 nulls.
    EXPECT_EQ(slice->null_count(), 0u);
    EXPECT_EQ(texts(*slice), (Texts{"3", "4"}));
    // Slices compose: slice(1, 4) covers parent rows 1 to 4, and its slice(3, 1) is parent row 4,
    // which is the trailing null.
    EXPECT_EQ(texts(*array->slice(1, 4)->slice(3, 1)), (Texts{"null"}));
    auto text = strings({"a", "bc", std::nullopt, "def"});
    // A string slice must read its offsets from the slice's start, so "bc" stays whole and the
    // null keeps its place.
    EXPECT_EQ(texts(*text->slice(1, 3)), (Texts{"bc", "null", "def"}));
}

TEST(ArrayTest, StructArraysSliceTheirChildren) {
    auto type = DataType::struct_of({make_field("a", TypeId::Int32), make_field("b", TypeId::Utf8)});
    BufferBuilder validity;
    validity.resize(1);
    // The validity bits count from the least significant bit. 0b101 marks rows 0 and 2 valid and
    // row 1 null, so row 1 shows as null even though its children hold 2 and y.
    validity.data()[0] = 0b101;
    auto array = make_struct_array(type, {int32s({1, 2, 3}), strings({"x", "y", "z"})}, validity.finish());
    ASSERT_TRUE(array);
    EXPECT_EQ(texts(**array), (Texts{"{a: 1, b: x}", "null", "{a: 3, b: z}"}));
    // Slicing a struct also slices its children, so its one row shows row 2's child values.
    EXPECT_EQ(texts(*(*array)->slice(2, 1)), (Texts{"{a: 3, b: z}"}));
    // make_struct_array refuses children whose lengths differ from each other and children whose
    // types differ from the declared fields, here Int64 given where Int32 is declared.
    EXPECT_FALSE(make_struct_array(type, {int32s({1}), strings({"x", "y"})}));
    EXPECT_FALSE(make_struct_array(type, {int64s({1}), strings({"x"})}));
}

TEST(ArrayTest, NullAndRepeatedArrays) {
    for (DataType type : {DataType(TypeId::Null), DataType(TypeId::Boolean), DataType(TypeId::Float32),
                          DataType(TypeId::Utf8), DataType::struct_of({make_field("a", TypeId::Int8)})}) {
        // make_null_array gives an all-null array of any type, nested structs included, and keeps
        // the requested type.
        auto array = make_null_array(type, 3);
        EXPECT_EQ(array->type(), type);
        EXPECT_EQ(texts(*array), (Texts{"null", "null", "null"})) << type.name();
    }
    // make_repeated_array repeats one Scalar n times. An int64_t value is accepted for an Int32
    // type when it fits, and a std::monostate value yields null rows.
    EXPECT_EQ(texts(**make_repeated_array({TypeId::Int32, int64_t{7}}, 2)), (Texts{"7", "7"}));
    EXPECT_EQ(texts(**make_repeated_array({TypeId::Boolean, true}, 9)), Texts(9, "true"));
    EXPECT_EQ(texts(**make_repeated_array({TypeId::Utf8, std::string("ab")}, 2)), (Texts{"ab", "ab"}));
    EXPECT_EQ(texts(**make_repeated_array({TypeId::Int64, std::monostate{}}, 1)), (Texts{"null"}));
    // A value outside its type, or of the wrong kind, is refused.
    EXPECT_FALSE(make_repeated_array({TypeId::Int8, int64_t{300}}, 1));
    // Values are not converted between kinds, so an integer value for a float type is refused just
    // as 300 is refused for Int8.
    EXPECT_FALSE(make_repeated_array({TypeId::Float64, int64_t{1}}, 1));
}

TEST(RecordBatchTest, StrictConstructor) {
    auto schema = make_schema({make_field("id", TypeId::Int64, false), make_field("name", TypeId::Utf8)});
    // make validates the columns against the schema. The cases below trace each check in turn with
    // its exact error text: column count, types in schema order, equal lengths, and no nulls in a
    // non-nullable field.
    EXPECT_TRUE(RecordBatch::make(schema, {int64s({1, 2}), strings({"a", std::nullopt})}));
    struct Case {
        std::vector<ArrayRef> columns;
        const char* error;
    };
    const Case cases[] = {
        {{int64s({1})}, "Invalid argument error: number of columns(1) must match number of fields(2) in schema"},
        {{int32s({1}), strings({"a"})},
         "Invalid argument error: column types must match schema types, expected Int64 but found Int32 at column index 0"},
        {{int64s({1, 2}), strings({"a"})}, "Invalid argument error: all columns in a record batch must have the same length"},
        {{int64s({std::nullopt}), strings({"a"})},
         "Invalid argument error: Column 'id' is declared as non-nullable but contains null values"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(RecordBatch::make(schema, c.columns)), c.error);
    auto empty = make_schema({});
    // With no columns there is no length to take the row count from. make fails unless the count
    // is passed, as in the next line with 5.
    EXPECT_FALSE(RecordBatch::make(empty, {}));
    EXPECT_EQ((*RecordBatch::make(empty, {}, 5))->num_rows(), 5u);
}

TEST(RecordBatchTest, SliceAndProject) {
    auto schema = make_schema({make_field("a", TypeId::Int64), make_field("b", TypeId::Utf8)}, {{"k", "v"}});
    auto batch = *RecordBatch::make(schema, {int64s({1, 2, 3}), strings({"x", "y", "z"})});
    // slice(1, 10) is clamped to the 2 rows left after offset 1, not refused.
    auto slice = batch->slice(1, 10);
    EXPECT_EQ(slice->num_rows(), 2u);
    EXPECT_EQ(texts(*slice->column(1)), (Texts{"y", "z"}));
    // project lists columns by index in the new order, so here b comes first. The result reuses
    // the same column objects (checked by pointer) and keeps the schema metadata. An index past
    // the last column, such as 2, fails.
    auto projected = batch->project({1, 0});
    ASSERT_TRUE(projected);
    EXPECT_EQ((*projected)->schema()->field(0)->name(), "b");
    EXPECT_EQ((*projected)->column(1), batch->column(0));
    EXPECT_EQ((*projected)->schema()->metadata(), schema->metadata());
    EXPECT_FALSE(batch->project({2}));
    EXPECT_EQ(RecordBatch::empty(schema)->num_rows(), 0u);
}

}  // namespace
}  // namespace vyk::columnar
