// Feeds arbitrary text to the catalogue record readers and the snapshot
// reader. The first byte picks the reader. Whatever a reader accepts must be
// well-formed JSON to an independent parser, the records the engine writes
// must read back equal after writing, and a schema record that converts to a
// columnar schema must convert back to the same columns and metadata.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/records.hpp"
#include "catalog/schema_conversion.hpp"
#include "storage/backup/snapshot_format.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void round_trip(const vyk::Result<T>& first, vyk::Result<T> (*parse)(std::string_view),
                std::string (*write)(const T&)) {
    if (!first) return;
    auto again = parse(write(*first));
    check(again.has_value() && *again == *first);
}

std::string write_schema(const vyk::SchemaMetadata& s) { return vyk::to_json(s); }
std::string write_index(const vyk::IndexMetadata& i) { return vyk::to_json(i); }
std::string write_dropped(const vyk::DroppedTable& d) { return vyk::to_json(d); }

void convert_both_ways(const vyk::Result<vyk::SchemaMetadata>& record) {
    if (!record) return;
    auto schema = vyk::metadata_to_schema(*record);
    if (!schema) return;
    vyk::SchemaMetadata back = vyk::schema_to_metadata(**schema);
    back.table_name = record->table_name;
    check(back == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool accepted = false;
    switch (data[0] % 7) {
        case 0: {
            auto schema = vyk::parse_schema_metadata(text);
            accepted = schema.has_value();
            round_trip(schema, vyk::parse_schema_metadata, write_schema);
            convert_both_ways(schema);
            break;
        }
        case 1: {
            auto index = vyk::parse_index_metadata(text);
            accepted = index.has_value();
            round_trip(index, vyk::parse_index_metadata, write_index);
            break;
        }
        case 2: accepted = vyk::parse_trigger(text).has_value(); break;
        case 3: accepted = vyk::parse_stored_procedure(text).has_value(); break;
        case 4: accepted = vyk::parse_schedule(text).has_value(); break;
        case 5: {
            auto dropped = vyk::parse_dropped_table(text);
            accepted = dropped.has_value();
            round_trip(dropped, vyk::parse_dropped_table, write_dropped);
            break;
        }
        default: {
            auto snapshot = vyk::parse_snapshot(text);
            accepted = snapshot.has_value();
            round_trip(snapshot, vyk::parse_snapshot, vyk::write_snapshot);
            break;
        }
    }
    if (accepted) check(nlohmann::json::accept(text));
    return 0;
}
