// The catalogue writers: the schema and index records of a file-based
// database, and the in-memory maps that the schema statements change.
//
// Records are compact JSON values (catalog/records.hpp) in the reserved
// tables of the catalogue store: "__meta__/schemas" under the table name and
// "__meta__/indexes" under the index name. The catalogue store is the
// database's secondary store when it has one, else its primary store, and
// records are written only when that store is the native one (a file-based
// database); with the memory store of an in-memory database every record
// step does nothing. A record write is durable in the reserved table's log
// before it answers, so a statement that reported success is seen by the
// next open even without a flush; a write that fails leaves the record as
// it was, in the session and at the next open (engine/catalogue_records.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "columnar/data_type.hpp"
#include "common/error.hpp"
#include "query/planner/table_policy.hpp"

namespace vyk {
class Database;
struct IndexDefinition;
}

namespace vyk::sql {

inline constexpr std::string_view kTablePolicyKey = "vyk_table_policy";

// The policy as compact JSON: "hot_ttl_days", "hot_strategy",
// "warm_ttl_days", "warm_strategy", "cold_ttl_days", "cold_strategy", a
// retention in days or null, and a strategy {"type":"PureSharding"},
// {"type":"Replication","factor":n} or {"type":"ErasureCoding","k":n,"m":n}.
std::string policy_to_json(const TablePolicy& policy);

// Inserts or replaces; answers the previous value. The caller holds the
// map's write lock.
std::optional<columnar::SchemaRef> schema_map_insert(std::unordered_map<std::string, columnar::SchemaRef>& schemas,
                                                     const std::string& table, columnar::SchemaRef schema);
std::optional<IndexDefinition> index_map_insert(std::unordered_map<std::string, IndexDefinition>& indexes,
                                                const std::string& index, IndexDefinition definition);

// Write or remove one record (see the file comment).
Status persist_schema(Database& db, const std::string& table, const columnar::Schema& schema);
Status persist_index(Database& db, const std::string& index, const std::string& table, const std::string& column);
Status remove_schema_record(Database& db, const std::string& table);
Status remove_index_record(Database& db, const std::string& index);

}  // namespace vyk::sql
