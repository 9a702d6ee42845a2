// INSERT ... VALUES (see dml.hpp).
#include <optional>
#include <unordered_map>

#include "engine/columnar_append.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/dml/literal_columns.hpp"
#include "sql/planner/physical/plan_physical.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"
#include "util/hashing.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// For each field of the table, the position in a VALUES row of its value;
// none for a column that the statement's column list leaves out.
using ValuePositions = std::vector<std::optional<size_t>>;

std::optional<size_t> find_field(const Schema& schema, const std::string& name) {
    if (std::optional<size_t> exact = schema.index_of(name)) return exact;
    const std::string wanted = to_lower(name);
    for (size_t i = 0; i < schema.num_fields(); ++i) {
        if (to_lower(schema.field(i)->name()) == wanted) return i;
    }
    return std::nullopt;
}

Result<ValuePositions> value_positions(const Schema& schema, const std::vector<std::string>& columns,
                                       const std::string& table) {
    ValuePositions positions(schema.num_fields());
    if (columns.empty()) {
        for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        return positions;
    }
    for (size_t j = 0; j < columns.size(); ++j) {
        const std::optional<size_t> field = find_field(schema, columns[j]);
        if (!field) return fail(err::Schema{"Column '" + columns[j] + "' not found in table '" + table + "'"});
        if (positions[*field]) return fail(err::Schema{"Column '" + columns[j] + "' is listed twice in INSERT"});
        positions[*field] = j;
    }
    for (size_t i = 0; i < positions.size(); ++i) {
        if (!positions[i] && !schema.field(i)->nullable()) {
            return fail(err::Schema{"Column '" + schema.field(i)->name() + "' of table '" + table + "' needs a value"});
        }
    }
    return positions;
}

// Shard numbers to storage table names, formed once per statement.
class ShardTargets {
public:
    ShardTargets(const Database& db, std::string table) : ring_(*db.node_ring_2), table_(std::move(table)) {}

    const std::string& for_key(std::string_view key) {
        uint64_t shard = 0;
        if (!ring_.nodes.empty()) shard = ring_lookup(ring_.ring, fnv1a_64(key)).value_or(0);
        auto [it, added] = names_.try_emplace(shard);
        if (added) it->second = table_ + "__shard_" + std::to_string(shard);
        return it->second;
    }

private:
    const NodeRing& ring_;
    std::string table_;
    std::unordered_map<uint64_t, std::string> names_;
};

// The rows accepted so far, as columns of the table's schema, with their
// keys; stops at the first row that fails.
struct AcceptedRows {
    std::vector<std::string> keys;
    std::vector<ArrayRef> columns;
    std::optional<EngineError> failure;  // of the row after the last accepted
};

Result<std::string> accept_row(LiteralColumns& columns, const Schema& schema, const ValuePositions& positions,
                               const std::vector<PhysicalExpr>& row, bool listed) {
    const size_t wanted = listed ? positions.size() : schema.num_fields();
    if (!listed && row.size() < wanted) {
        return fail(err::Storage{"Invalid argument error: a row of " + std::to_string(row.size()) +
                                 " values for a table of " + std::to_string(wanted) + " columns"});
    }
    const auto value_for = [&](size_t field) -> const LiteralValue& {
        static const LiteralValue null = LiteralValue::null();
        const std::optional<size_t> at = positions[field];
        return at && *at < row.size() ? literal_of(row[*at]) : null;
    };
    if (schema.num_fields() == 0) return fail(err::NotImplemented{"Non-literal key in INSERT"});
    VYK_ASSIGN(std::string key, row_key(value_for(0)));
    for (size_t i = 0; i < schema.num_fields(); ++i) VYK_TRY(columns.check(i, value_for(i)));
    for (size_t i = 0; i < schema.num_fields(); ++i) VYK_TRY(columns.append(i, value_for(i)));
    return key;
}

Result<AcceptedRows> accept_rows(const PhysicalPlan::Insert& insert, const SchemaRef& schema,
                                 const std::string& table) {
    VYK_ASSIGN(ValuePositions positions, value_positions(*schema, insert.columns, table));
    const bool listed = !insert.columns.empty();
    AcceptedRows accepted;
    LiteralColumns columns(schema, insert.rows.size());
    for (const std::vector<PhysicalExpr>& row : insert.rows) {
        if (row.empty()) continue;
        if (listed && row.size() != insert.columns.size()) {
            accepted.failure = err::Storage{"Invalid argument error: a row of " + std::to_string(row.size()) +
                                            " values for a list of " + std::to_string(insert.columns.size()) +
                                            " columns"};
            break;
        }
        auto key = accept_row(columns, *schema, positions, row, listed);
        if (!key) {
            accepted.failure = std::move(key).error();
            break;
        }
        accepted.keys.push_back(std::move(*key));
    }
    VYK_ASSIGN(accepted.columns, columns.finish());
    return accepted;
}

Result<uint64_t> insert_with_schema(Database& db, const PhysicalPlan::Insert& insert, const SchemaRef& schema,
                                    const std::string& table) {
    VYK_ASSIGN(AcceptedRows accepted, accept_rows(insert, schema, table));
    uint64_t inserted = 0;
    if (!accepted.keys.empty()) {
        auto batch = RecordBatch::make(schema, std::move(accepted.columns), accepted.keys.size());
        if (!batch) return fail(err::Storage{batch.error().display()});
        StoredRowWriter writer(schema);
        std::string value;
        ShardTargets targets(db, table);
        CachedInsert cached(db, schema);
        for (size_t i = 0; i < accepted.keys.size(); ++i) {
            const std::string& key = accepted.keys[i];
            const std::string& target = targets.for_key(key);
            writer.encode_row(**batch, i, value);
            cached.before_write(target);
            VYK_TRY(insert_row(db, target, key, value));
            cached.wrote(target, static_cast<uint32_t>(i), key);
            ++inserted;
        }
        cached.finish(**batch);
    }
    if (accepted.failure) return fail(std::move(*accepted.failure));
    return inserted;
}

// A table without a schema: each row is stored under a schema of its own.
Result<uint64_t> insert_without_schema(Database& db, const PhysicalPlan::Insert& insert, const std::string& table) {
    ShardTargets targets(db, table);
    uint64_t inserted = 0;
    for (const std::vector<PhysicalExpr>& row : insert.rows) {
        if (row.empty()) continue;
        const SchemaRef schema = schema_of_row(row);
        LiteralColumns columns(schema, 1);
        const ValuePositions positions = [&] {
            ValuePositions identity(row.size());
            for (size_t i = 0; i < row.size(); ++i) identity[i] = i;
            return identity;
        }();
        VYK_ASSIGN(std::string key, accept_row(columns, *schema, positions, row, false));
        VYK_ASSIGN(std::vector<ArrayRef> arrays, columns.finish());
        VYK_ASSIGN(std::string value, StoredRowWriter(schema).encode(std::move(arrays)));
        VYK_TRY(insert_row(db, targets.for_key(key), key, value));
        ++inserted;
    }
    return inserted;
}

}  // namespace

void record_row_write(Database& db) {
    db.access_history->write([](AccessHistory& history) { history.record(AccessMarker::RowWrite); });
}

Result<Batches> execute_insert(Database& db, const PhysicalPlan::Insert& insert) {
    record_row_write(db);
    const std::string table = registered_table_name(db, insert.table_name);
    const SchemaRef schema = db.table_schemas->read([&](const TextMap<SchemaRef>& schemas) -> SchemaRef {
        auto it = schemas.find(table);
        return it == schemas.end() ? nullptr : it->second;
    });
    VYK_ASSIGN(uint64_t inserted,
               schema ? insert_with_schema(db, insert, schema, table) : insert_without_schema(db, insert, table));
    return count_result("rows_inserted", static_cast<int64_t>(inserted));
}

}  // namespace vyk::sql
