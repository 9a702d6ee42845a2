/*
 * Tests storage_table_name, which builds "<table>__shard_<n>" or "<table>__p_part_<n>".
 * parse_storage_table_name recovers the table, kind and number from such a name or returns
 * nullopt. holds_storage_table_marker reports either marker anywhere in a name.
 */
#include "catalog/storage_table_name.hpp"

#include <gtest/gtest.h>

namespace vyk {
namespace {

using Kind = StorageTableKind;

TEST(StorageTableName, MadeNamesReadBack) {
    const StorageTableName made[] = {
        {"t", Kind::Shard, 0},
        {"Orders", Kind::Shard, 3},
        {"p", Kind::Partition, 12},
        {"", Kind::Shard, 18446744073709551615u},
        {"ünits", Kind::Partition, 0},
        // A table named before such names were refused: read at its last marker.
        {"x__shard_y", Kind::Shard, 1},
        {"x__shard_1", Kind::Partition, 2},
        {"x__p_part_1", Kind::Shard, 2},
    };
    // Parsing splits at the last marker, so a table whose own name holds a marker still reads
    // back. For example, "x__shard_1__p_part_2" gives table "x__shard_1", Partition, 2.
    for (const StorageTableName& name : made) {
        const std::string text = storage_table_name(name.table, name.kind, name.number);
        EXPECT_EQ(parse_storage_table_name(text), name) << text;
    }
    EXPECT_EQ(storage_table_name("t", Kind::Shard, 2), "t__shard_2");
    EXPECT_EQ(storage_table_name("t", Kind::Partition, 10), "t__p_part_10");
}

TEST(StorageTableName, NamesNoCallMakesAreNoStorageTables) {
    // The number must be plain decimal with no sign, space or leading zero, and must fit in a u64;
    // markers are case-sensitive. "t__shard_1__p_part_y" is refused because its last marker is
    // followed by a non-digit, with no fallback to the earlier marker.
    for (const char* name : {"t", "t__shard_", "t__shard_x", "t__shard_1x", "t__shard_01", "t__shard_-1", "t__shard_+1",
                             "t__shard_ 1", "t__shard_18446744073709551616", "t__SHARD_1", "t__p_part_", "t_shard_1",
                             "t__shard_1__p_part_y"}) {
        EXPECT_EQ(parse_storage_table_name(name), std::nullopt) << name;
    }
}

TEST(StorageTableName, MarkersAnywhere) {
    // Digits need not follow a marker, and a marker alone counts. Both underscores before the
    // marker and the one after it are required.
    for (const char* name : {"x__shard_y", "__shard_", "a__p_part_b", "x__shard_1", "mid__p_part_dle"}) {
        EXPECT_TRUE(holds_storage_table_marker(name)) << name;
    }
    for (const char* name : {"t", "x_shard_1", "x__shard", "x__SHARD_1", "x__p_part", "shard_p_part"}) {
        EXPECT_FALSE(holds_storage_table_marker(name)) << name;
    }
}

}  // namespace
}  // namespace vyk
