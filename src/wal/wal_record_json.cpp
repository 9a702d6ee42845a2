/*
 * Renders a WalRecord as compact JSON: std::visit picks the variant's writer, which emits its
 * fields in declaration order inside an object keyed by the variant's name. Table names go out as
 * JSON strings, and keys and values, which may hold any bytes, as arrays of numbers. For example,
 * Checkpoint{sequence 7} becomes {"Checkpoint":{"sequence":7}}.
 */
#include "wal/wal_record_json.hpp"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "common/overloaded.hpp"
#include "util/json_writer.hpp"

namespace vyk {

namespace {

void byte_array(JsonWriter& out, std::string_view bytes) {
    out.begin_array();
    // The cast to uint8_t keeps every byte in 0 to 255 where char is signed, so byte 0xFF gives
    // 255, not -1; an empty string gives [].
    for (const char c : bytes) out.number(static_cast<uint8_t>(c));
    out.end_array();
}

// Indexed by the record's variant.
constexpr std::string_view kVariantNames[] = {"Insert", "Delete", "Checkpoint", "Commit", "Rollback", "Batch"};
// Ties the count of names to the count of variants, so a new variant without a name fails to
// compile; the order of the names must still follow WalRecord's.
static_assert(std::size(kVariantNames) == kWalRecordVariants);

// The members of the variant's object, in declaration order.
void write_fields(JsonWriter& out, const WalRecord& record) {
    std::visit(Overloaded{
                   [&](const wal_record::Insert& r) {
                       out.key("table");
                       out.string(r.table);
                       out.key("key");
                       byte_array(out, r.key);
                       out.key("value");
                       byte_array(out, r.value);
                       out.key("ts");
                       out.number(r.ts);
                   },
                   [&](const wal_record::Delete& r) {
                       out.key("table");
                       out.string(r.table);
                       out.key("key");
                       byte_array(out, r.key);
                       out.key("ts");
                       out.number(r.ts);
                   },
                   [&](const wal_record::Checkpoint& r) {
                       out.key("sequence");
                       out.number(r.sequence);
                   },
                   [&](const wal_record::Commit& r) {
                       // Commit and Rollback share the member tx_id; only the outer name tells
                       // them apart.
                       out.key("tx_id");
                       out.number(r.tx_id);
                   },
                   [&](const wal_record::Rollback& r) {
                       out.key("tx_id");
                       out.number(r.tx_id);
                   },
                   [&](const wal_record::Batch& r) {
                       out.key("table");
                       out.string(r.table);
                       out.key("rows");
                       // Each row is a two-element array of its key and value arrays: a row with
                       // key byte 1 and an empty value gives [[1],[]].
                       out.begin_array();
                       for (const KvPair& row : r.rows) {
                           out.begin_array();
                           byte_array(out, row.key);
                           byte_array(out, row.value);
                           out.end_array();
                       }
                       out.end_array();
                       out.key("ts");
                       out.number(r.ts);
                   },
               },
               record);
}

}  // namespace

std::string wal_record_json(const WalRecord& record) {
    JsonWriter out(JsonWriter::Layout::Compact);
    out.begin_object();
    // index() picks the name, so kVariantNames must list the names in WalRecord's order.
    out.key(kVariantNames[record.index()]);
    out.begin_object();
    write_fields(out, record);
    out.end_object();
    out.end_object();
    return std::move(out).take();
}

}  // namespace vyk
