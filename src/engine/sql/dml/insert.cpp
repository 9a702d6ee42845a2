// INSERT ... VALUES (see dml.hpp).
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "catalog/storage_table_name.hpp"
#include "engine/columnar_append.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/dml/literal_columns.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"
#include "storage/table_entries.hpp"
#include "util/hashing.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// For each field of the table, the position in a VALUES row of its value;
// none for a column that the statement's column list leaves out.
using ValuePositions = std::vector<std::optional<size_t>>;

Result<ValuePositions> value_positions(const Schema& schema, const std::vector<std::string>& columns,
                                       const std::string& table) {
    ValuePositions positions(schema.num_fields());
    if (columns.empty()) {
        for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        return positions;
    }
    for (size_t j = 0; j < columns.size(); ++j) {
        const std::optional<size_t> field = find_column(schema, columns[j]);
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
        if (added) it->second = storage_table_name(table_, StorageTableKind::Shard, shard);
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
                               const std::vector<LogicalExpr>& row, bool listed) {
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
    for (const std::vector<LogicalExpr>& row : insert.rows) {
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

// The rows of the statement that go to one storage table, in statement
// order.
struct ShardRows {
    const std::string* table;
    std::vector<uint32_t> positions;  // in the statement's batch
};

// The statement's rows grouped by storage table, in the order of each
// table's first row.
std::vector<ShardRows> group_by_shard(const std::vector<std::string>& keys, ShardTargets& targets) {
    std::vector<ShardRows> shards;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string* table = &targets.for_key(keys[i]);
        auto shard = std::find_if(shards.begin(), shards.end(), [&](const ShardRows& s) { return s.table == table; });
        if (shard == shards.end()) shard = shards.insert(shard, {table, {}});
        shard->positions.push_back(static_cast<uint32_t>(i));
    }
    return shards;
}

// The most encoding memory a thread keeps between statements.
constexpr size_t kLargestScratch = 4 << 20;

// The bytes of the rows that share one buffer of the write tier: a few rows
// a buffer save most of the allocations of one buffer a row, and blocks of
// this size are reused once the tier's flush has freed them, where one
// buffer for all of a statement's rows left more memory held after a bulk
// load.
constexpr size_t kBufferBytes = 16000;

// The rows at `positions` of `batch` as the write tier takes them: each
// row's key and stored value side by side in a buffer of the tier.
std::vector<SharedEntry> encode_rows(const RecordBatch& batch, const std::vector<std::string>& keys,
                                     const std::vector<uint32_t>& positions, const SchemaRef& schema) {
    struct Extent {
        size_t key_at, value_at, end;
    };
    // The rows are encoded in memory that the thread's statements reuse, as
    // fresh pages for every statement cost more than the encoding, and then
    // copied into the tier's buffers.
    thread_local std::string scratch;
    scratch.clear();
    StoredRowWriter writer(schema);
    std::vector<Extent> extents(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        extents[i].key_at = scratch.size();
        scratch += keys[positions[i]];
        extents[i].value_at = scratch.size();
        writer.append_row(batch, positions[i], scratch);
        extents[i].end = scratch.size();
    }
    std::vector<SharedEntry> rows;
    rows.reserve(extents.size());
    for (size_t first = 0; first < extents.size();) {
        // Rows [first, last) share a buffer: as many as fit, at least one.
        size_t last = first + 1;
        const size_t from = extents[first].key_at;
        while (last < extents.size() && extents[last].end - from <= kBufferBytes) ++last;
        const size_t size = extents[last - 1].end - from;
        std::shared_ptr<char[]> buffer = entry_buffer(size);
        std::memcpy(buffer.get(), scratch.data() + from, size);
        const std::shared_ptr<const void> owner = buffer;
        for (size_t i = first; i < last; ++i) {
            const Extent& extent = extents[i];
            const char* key = buffer.get() + (extent.key_at - from);
            const char* value = buffer.get() + (extent.value_at - from);
            rows.push_back({{key, extent.value_at - extent.key_at}, {owner, {value, extent.end - extent.value_at}}});
        }
        first = last;
    }
    if (scratch.capacity() > kLargestScratch) std::string().swap(scratch);
    return rows;
}

Result<uint64_t> insert_with_schema(Database& db, const PhysicalPlan::Insert& insert, const SchemaRef& schema,
                                    const std::string& table) {
    VYK_ASSIGN(AcceptedRows accepted, accept_rows(insert, schema, table));
    uint64_t inserted = 0;
    if (!accepted.keys.empty()) {
        auto batch = RecordBatch::make(schema, std::move(accepted.columns), accepted.keys.size());
        if (!batch) return fail(err::Storage{batch.error().display()});
        ShardTargets targets(db, table);
        const std::vector<ShardRows> shards = group_by_shard(accepted.keys, targets);
        CachedInsert cached(db, schema);
        for (const ShardRows& shard : shards) {
            cached.before_write(*shard.table);
            const std::vector<SharedEntry> rows = encode_rows(**batch, accepted.keys, shard.positions, schema);
            VYK_TRY(insert_rows(db, *shard.table, rows));
            for (uint32_t row : shard.positions) cached.wrote(*shard.table, row, accepted.keys[row]);
            inserted += shard.positions.size();
        }
        cached.finish(**batch);
    }
    if (accepted.failure) return fail(std::move(*accepted.failure));
    return inserted;
}

}  // namespace

void record_row_write(Database& db) {
    db.access_history->write([](AccessHistory& history) { history.record(AccessMarker::RowWrite); });
}

Result<Batches> execute_insert(Database& db, const PhysicalPlan::Insert& insert) {
    record_row_write(db);
    VYK_ASSIGN(const auto table_and_schema, registered_table(db, insert.table_name));
    const auto& [table, schema] = table_and_schema;
    VYK_ASSIGN(uint64_t inserted, insert_with_schema(db, insert, schema, table));
    return count_result("rows_inserted", static_cast<int64_t>(inserted));
}

}  // namespace vyk::sql
