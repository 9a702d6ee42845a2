// The catalogue records: plain owned values, one JSON text per row of the
// reserved tables "__meta__/schemas", "__meta__/indexes", "__meta__/triggers",
// "__meta__/procedures", "__meta__/schedules" and "__meta__/dropped_tables".
//
// Every record lists its fields in declaration order; that order is the
// element order of the record's array form and, for the records the engine
// writes (SchemaMetadata, IndexMetadata, DroppedTable), the key order on
// write.
// Readers accept the object and the array forms of util/json_record.hpp and
// refuse with `Serialization` "{message} at line {L} column {C}". Writers
// produce compact JSON with every key present.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace vyk {

// One column of a table's schema. `data_type` holds the column type's name
// ("Int64", "Utf8", ...), as the conversion from a columnar schema names it.
struct FieldMetadata {
    std::string name;
    std::string data_type;
    bool nullable = false;

    bool operator==(const FieldMetadata&) const = default;
};

struct SchemaMetadata {
    std::string table_name;  // the row key names the table; readers ignore this
    std::vector<FieldMetadata> fields;
    std::map<std::string, std::string> metadata;  // e.g. "vyk_table_policy"

    bool operator==(const SchemaMetadata&) const = default;
};

struct IndexMetadata {
    std::string index_name;
    std::string table_name;
    std::string column_name;

    bool operator==(const IndexMetadata&) const = default;
};

// A table whose drop has passed its point of no return, and the storage
// tables that still have to go (engine/dropped_tables.hpp).
struct DroppedTable {
    std::string table_name;
    std::vector<std::string> storage_tables;

    bool operator==(const DroppedTable&) const = default;
};

// In JSON an enumeration value is its variant name, spelled as here.
enum class TriggerTiming { Before, After };
enum class TriggerOperation { Insert, Update, Delete };
enum class TriggerForEach { Row, Statement };

inline constexpr std::array<std::string_view, 2> kTriggerTimingNames = {"Before", "After"};
inline constexpr std::array<std::string_view, 3> kTriggerOperationNames = {"Insert", "Update", "Delete"};
inline constexpr std::array<std::string_view, 2> kTriggerForEachNames = {"Row", "Statement"};

// Triggers, procedures and schedules are loaded and held, never written by
// the engine; their stamps are carried as read.
struct Trigger {
    std::string name;
    TriggerTiming timing = TriggerTiming::Before;
    TriggerOperation operation = TriggerOperation::Insert;
    std::string table;
    TriggerForEach for_each = TriggerForEach::Row;
    std::optional<std::string> condition;
    std::vector<std::string> body;
    uint64_t created_at = 0;

    bool operator==(const Trigger&) const = default;
};

struct ProcedureParameter {
    std::string name;
    std::string data_type;  // free text

    bool operator==(const ProcedureParameter&) const = default;
};

struct StoredProcedure {
    std::string name;
    std::vector<ProcedureParameter> parameters;
    std::vector<std::string> body;
    uint64_t created_at = 0;

    bool operator==(const StoredProcedure&) const = default;
};

struct Schedule {
    std::string name;
    std::string cron_expr;
    std::vector<std::string> sql_body;  // run in order when the schedule fires
    bool enabled = false;
    uint64_t created_at = 0;
    std::optional<uint64_t> last_run;
    std::optional<uint64_t> next_run;

    bool operator==(const Schedule&) const = default;
};

// Readers of one whole JSON text (bytes, possibly not UTF-8) as a record.
Result<SchemaMetadata> parse_schema_metadata(std::string_view json);
Result<IndexMetadata> parse_index_metadata(std::string_view json);
Result<Trigger> parse_trigger(std::string_view json);
Result<StoredProcedure> parse_stored_procedure(std::string_view json);
Result<Schedule> parse_schedule(std::string_view json);
Result<DroppedTable> parse_dropped_table(std::string_view json);

// Reads a schema record nested in a larger document (a snapshot).
Result<SchemaMetadata> read_schema_metadata(JsonReader& reader);

// Compact JSON, keys in declaration order.
std::string to_json(const SchemaMetadata& schema);
std::string to_json(const IndexMetadata& index);
std::string to_json(const DroppedTable& dropped);

// Writes the schema record into a larger document in the writer's layout.
void write_schema_metadata(JsonWriter& writer, const SchemaMetadata& schema);

}  // namespace vyk
