/*
 * Turns table policies, schemas and index definitions into compact JSON and writes them to, or
 * clears them from, the catalogue tables under the table's or index's name. A policy nests three
 * tier entries, each holding a strategy object. Two map helpers insert or replace an entry and
 * hand back whatever was replaced.
 */
#include "engine/sql/schema/catalog_writers.hpp"

#include "catalog/loaders.hpp"
#include "catalog/records.hpp"
#include "catalog/schema_conversion.hpp"
#include "common/overloaded.hpp"
#include "engine/catalogue_records.hpp"
#include "engine/database.hpp"
#include "util/json_writer.hpp"

namespace vyk::sql {

namespace {

// Writes one self-contained object whose "type" names the variant, followed by that variant's own
// fields: Replication with factor 3 gives type "Replication" then "factor": 3, and PureSharding
// carries no fields beyond its type.
void write_strategy(JsonWriter& json, const DistributionStrategy& strategy) {
    json.begin_object();
    json.key("type");
    std::visit(Overloaded{
                   [&](const DistributionStrategy::PureSharding&) { json.string("PureSharding"); },
                   [&](const DistributionStrategy::Replication& r) {
                       json.string("Replication");
                       json.key("factor");
                       json.number(r.factor);
                   },
                   [&](const DistributionStrategy::ErasureCoding& e) {
                       json.string("ErasureCoding");
                       json.key("k");
                       json.number(e.k);
                       json.key("m");
                       json.number(e.m);
                   },
               },
               strategy.node);
    json.end_object();
}

// Writes two bare keys, not an object, so it must be called inside an open object. The tier name
// prefixes both keys: "hot" gives "hot_ttl_days" and "hot_strategy". A policy with no retention
// days writes null rather than leaving the key out.
void write_tier(JsonWriter& json, std::string_view tier, const TierPolicy& policy) {
    json.key(std::string(tier) + "_ttl_days");
    if (policy.retention_days) {
        json.number(*policy.retention_days);
    } else {
        json.null();
    }
    json.key(std::string(tier) + "_strategy");
    write_strategy(json, policy.strategy);
}

Status write_record(const Database& db, std::string_view table, const std::string& key, const std::string& json) {
    return put_catalogue_record(db, table, key, make_shared_bytes(json));
}

// Uses the same write path as write_record, passing a null byte pointer in place of serialized
// JSON under the key.
Status remove_record(const Database& db, std::string_view table, const std::string& key) {
    return put_catalogue_record(db, table, key, nullptr);
}

}  // namespace

std::string policy_to_json(const TablePolicy& policy) {
    JsonWriter json(JsonWriter::Layout::Compact);
    json.begin_object();
    write_tier(json, "hot", policy.hot);
    write_tier(json, "warm", policy.warm);
    write_tier(json, "cold", policy.cold);
    json.end_object();
    return std::move(json).take();
}

// Returns the replaced schema when the table already had one, else nullopt. try_emplace stores the
// new schema only when the key is absent; otherwise std::exchange swaps it in and keeps the old
// one.
std::optional<columnar::SchemaRef> schema_map_insert(std::unordered_map<std::string, columnar::SchemaRef>& schemas,
                                                     const std::string& table, columnar::SchemaRef schema) {
    std::optional<columnar::SchemaRef> previous;
    auto [it, added] = schemas.try_emplace(table, schema);
    if (!added) previous = std::exchange(it->second, std::move(schema));
    return previous;
}

std::optional<IndexDefinition> index_map_insert(std::unordered_map<std::string, IndexDefinition>& indexes,
                                                const std::string& index, IndexDefinition definition) {
    std::optional<IndexDefinition> previous;
    auto [it, added] = indexes.try_emplace(index, definition);
    if (!added) previous = std::exchange(it->second, std::move(definition));
    return previous;
}

// The record's table_name is set from the argument, which is also the record key, so the stored
// name always matches its key.
Status persist_schema(Database& db, const std::string& table, const columnar::Schema& schema) {
    SchemaMetadata record = schema_to_metadata(schema);
    record.table_name = table;
    return write_record(db, kSchemasTable, table, to_json(record));
}

Status persist_index(Database& db, const std::string& index, const std::string& table, const std::string& column) {
    return write_record(db, kIndexesTable, index, to_json(IndexMetadata{index, table, column}));
}

Status remove_schema_record(Database& db, const std::string& table) {
    return remove_record(db, kSchemasTable, table);
}

Status remove_index_record(Database& db, const std::string& index) {
    return remove_record(db, kIndexesTable, index);
}

}  // namespace vyk::sql
