/*
 * Tests conversion between columnar schemas and SchemaMetadata records. schema_to_metadata writes
 * each field's type as a display name, and metadata_to_schema reads back only a fixed set of
 * names. Any other name is refused as err::Schema with "Unsupported data type: " and the name.
 * schema_error reduces a Result to "accepted", that Schema text, or a marked display of another
 * variant.
 */
#include "catalog/schema_conversion.hpp"

#include <gtest/gtest.h>

namespace vyk {
namespace {

using columnar::DataType;
using columnar::TimeUnit;
using columnar::TypeId;
using columnar::make_field;
using columnar::make_schema;

std::string schema_error(const Result<columnar::SchemaRef>& result) {
    if (result) return "accepted";
    const auto* schema = result.error().as<err::Schema>();
    return schema ? schema->text : "wrong variant: " + result.error().display();
}

TEST(SchemaConversionTest, EveryReadableTypeRoundTripsWithNullabilityAndMetadata) {
    const TypeId readable[] = {TypeId::Boolean, TypeId::Int8,    TypeId::Int16,   TypeId::Int32,
                               TypeId::Int64,   TypeId::UInt8,   TypeId::UInt16,  TypeId::UInt32,
                               TypeId::UInt64,  TypeId::Float32, TypeId::Float64, TypeId::Date32,
                               TypeId::Date64,  TypeId::Binary,  TypeId::Utf8};
    std::vector<columnar::FieldRef> fields;
    for (size_t i = 0; i < std::size(readable); ++i)
        fields.push_back(make_field(std::string(1, 'c').append(std::to_string(i)), readable[i], i % 2 == 0));
    const auto schema = make_schema(fields, {{"vyk_table_policy", "hot"}});

    const SchemaMetadata record = schema_to_metadata(*schema);
    // A columnar schema carries no table name, so the record's name stays empty.
    EXPECT_EQ(record.table_name, "");
    ASSERT_EQ(record.fields.size(), std::size(readable));
    EXPECT_EQ(record.fields[0], (FieldMetadata{"c0", "Boolean", true}));
    EXPECT_EQ(record.fields[6], (FieldMetadata{"c6", "UInt16", true}));
    EXPECT_EQ(record.fields[14], (FieldMetadata{"c14", "Utf8", true}));
    EXPECT_EQ(record.fields[13], (FieldMetadata{"c13", "Binary", false}));
    EXPECT_EQ(record.metadata, (std::map<std::string, std::string>{{"vyk_table_policy", "hot"}}));

    auto back = metadata_to_schema(record);
    ASSERT_TRUE(back) << schema_error(back);
    // The schema-level metadata takes part in this equality, so it survives the round trip.
    EXPECT_EQ(**back, *schema);
}

TEST(SchemaConversionTest, ColumnMetadataIsDroppedAndTableNameIgnored) {
    // Field-level metadata has no slot in FieldMetadata, so the "comment" entry is lost on the way
    // out.
    const auto schema = make_schema({make_field("k", TypeId::Binary, false, {{"comment", "key"}})});
    SchemaMetadata record = schema_to_metadata(*schema);
    // metadata_to_schema does not read table_name; the converted schema is unchanged by it.
    record.table_name = "not_the_row_key";
    auto back = metadata_to_schema(record);
    ASSERT_TRUE(back) << schema_error(back);
    ASSERT_EQ((*back)->num_fields(), 1u);
    EXPECT_TRUE((*back)->field(0)->metadata().empty());
    EXPECT_EQ(*(*back)->field(0), *make_field("k", TypeId::Binary, false));
}

TEST(SchemaConversionTest, NoColumnsConvertsToAnEmptySchema) {
    auto back = metadata_to_schema(SchemaMetadata{"t", {}, {}});
    ASSERT_TRUE(back) << schema_error(back);
    EXPECT_EQ((*back)->num_fields(), 0u);
    EXPECT_TRUE((*back)->metadata().empty());
}

TEST(SchemaConversionTest, OtherTypesAreNamedButNotReadBack) {
    const struct {
        DataType type;
        std::string name;
    } cases[] = {
        {DataType::timestamp(TimeUnit::Microsecond), "Timestamp(Microsecond, None)"},
        {DataType::timestamp(TimeUnit::Second, "Europe/\"Q\"\\"), "Timestamp(Second, Some(\"Europe/\\\"Q\\\"\\\\\"))"},
        {TypeId::Null, "Null"},
        {DataType::struct_of({make_field("a", TypeId::Int32)}), "Struct(\"a\": Int32)"},
    };
    // Timestamps with and without a zone, Null and Struct are named in a debug form, with quotes
    // and backslashes in the zone escaped. Each name is then refused on the way back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SchemaMetadata record = schema_to_metadata(*make_schema({make_field("x", c.type)}));
        EXPECT_EQ(record.fields.at(0).data_type, c.name);
        EXPECT_EQ(schema_error(metadata_to_schema(record)), "Unsupported data type: " + c.name);
    }
}

TEST(SchemaConversionTest, TypeNamesAreComparedExactly) {
    for (const char* name : {"int64", " Int64", "Int64 ", "INT64", "Utf-8", ""}) {
        SCOPED_TRACE(name);
        // The bad type follows a valid column, so the refusal comes from the second field. Case,
        // surrounding spaces, hyphens and the empty name all fail the exact match.
        const SchemaMetadata record{"t", {{"ok", "Int64", false}, {"bad", name, true}}, {}};
        EXPECT_EQ(schema_error(metadata_to_schema(record)), std::string("Unsupported data type: ") + name);
    }
}

TEST(SchemaConversionTest, RefusalDisplaysAsSchemaError) {
    auto result = metadata_to_schema(SchemaMetadata{"t", {{"x", "Decimal", true}}, {}});
    ASSERT_FALSE(result);
    // display() puts "schema error: " before the Schema text.
    EXPECT_EQ(result.error().display(), "schema error: Unsupported data type: Decimal");
}

}  // namespace
}  // namespace vyk
