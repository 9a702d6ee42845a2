// UPDATE and DELETE (see dml.hpp).
#include <optional>
#include <span>
#include <utility>

#include "columnar/kernels/selection.hpp"
#include "engine/batch_apply.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/live_row_batches.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/dml/literal_columns.hpp"
#include "query/executor/operators/filter.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_row_keys.hpp"
#include "storage/stored_rows.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// The rows of one storage table that a statement changes: their keys and,
// for an UPDATE, in the same order, their columns under the table's schema.
struct Matches {
    std::vector<std::string> keys;
    std::vector<RecordBatchRef> rows;  // empty for a DELETE
};

enum class Need { Keys, Rows };

// The rows of `batch` that `selection` holds true for (all without one).
Result<std::vector<uint32_t>> matching_rows(const std::optional<PhysicalExpr>& selection, const RecordBatch& batch) {
    if (!selection) {
        std::vector<uint32_t> rows(batch.num_rows());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint32_t>(i);
        return rows;
    }
    VYK_ASSIGN(ArrayRef keep, evaluate_predicate(*selection, batch));
    return selection_vector(*keep);
}

// Adds the rows `selected` of `batch` to `matches`: their columns when
// `need` asks for them.
Status add_matches(Matches& matches, const RecordBatch& batch, std::span<const uint32_t> selected, Need need) {
    if (need == Need::Rows && !selected.empty()) {
        VYK_ASSIGN(RecordBatchRef rows, gather_batch(batch, selected));
        matches.rows.push_back(std::move(rows));
    }
    return {};
}

// The matches from every stored row of the table, read and decoded under
// `schema` a run at a time (engine/live_row_batches.hpp).
Result<Matches> scanned_matches(const Database& db, const std::string& storage_table, const SchemaRef& schema,
                                const std::optional<PhysicalExpr>& selection, Need need) {
    std::vector<std::string> keys;
    VYK_ASSIGN(std::vector<RecordBatchRef> batches,
               live_row_batches(db, storage_table, schema,
                                [&](std::string_view key) { keys.push_back(std::string(key)); }));
    Matches matches;
    size_t first = 0;
    for (const RecordBatchRef& batch : batches) {
        VYK_ASSIGN(std::vector<uint32_t> selected, matching_rows(selection, *batch));
        for (uint32_t row : selected) matches.keys.push_back(std::move(keys[first + row]));
        VYK_TRY(add_matches(matches, *batch, selected, need));
        first += batch->num_rows();
    }
    return matches;
}

// The matches from the table's columnar cache entry, brought current first
// as a query does, without reading the stored rows. The entry keeps no
// keys: each matched row's key is rebuilt from its first column, which
// gives the key the row is stored under when the entry knows that of every
// row (storage/stored_row_keys.hpp). A row put into the storage table
// through the key-value calls under another key, or one written before the
// table lost its first column, breaks that; nullopt then, as for a
// partition (whose entry holds key-value rows), when the load fails or when
// the entry holds another schema, and the stored rows answer.
Result<std::optional<Matches>> cached_matches(Database& db, const std::string& storage_table, const SchemaRef& schema,
                                              const std::optional<PhysicalExpr>& selection, Need need) {
    if (!caches_sql_rows(db, storage_table)) return std::nullopt;
    const ColumnarCache& cache = *db.columnar_cache;
    if (!cache.is_current(storage_table) && !load_table_cache(db, storage_table)) return std::nullopt;
    std::vector<RecordBatchRef> batches;
    bool usable = false;
    cache.with_table(storage_table, [&](const CachedTable& entry) {
        usable = entry.schema == schema && entry.keys_from_first_column;
        batches = entry.batches;
    });
    if (!usable) return std::nullopt;
    Matches matches;
    for (const RecordBatchRef& batch : batches) {
        VYK_ASSIGN(std::vector<uint32_t> selected, matching_rows(selection, *batch));
        const Array& first = *batch->column(0);
        for (uint32_t row : selected) matches.keys.push_back(*stored_row_key(first, row));
        VYK_TRY(add_matches(matches, *batch, selected, need));
    }
    return matches;
}

Result<Matches> find_matches(Database& db, const std::string& storage_table, const SchemaRef& schema,
                             const std::optional<PhysicalExpr>& selection, Need need) {
    VYK_ASSIGN(std::optional<Matches> cached, cached_matches(db, storage_table, schema, selection, need));
    if (cached) return *std::move(cached);
    return scanned_matches(db, storage_table, schema, selection, need);
}

// `rows` with the assigned columns replaced (a replacement is one row,
// repeated), as one batch of the table's schema.
Result<RecordBatchRef> updated_rows(const SchemaRef& schema, const RecordBatch& rows,
                                    const std::vector<ArrayRef>& replacements) {
    const std::vector<uint32_t> first(rows.num_rows(), 0);
    std::vector<ArrayRef> columns;
    columns.reserve(schema->num_fields());
    for (size_t i = 0; i < schema->num_fields(); ++i) {
        columns.push_back(replacements[i] ? gather(*replacements[i], first) : rows.column(i));
    }
    return RecordBatch::make(schema, std::move(columns), rows.num_rows());
}

// The rows of a statement written back together through the batch road,
// each batch small enough to make a log record of modest size.
constexpr size_t kRowsPerWrite = 4096;

// Writes one batch of rewritten rows; each row counts as a stored insert, as
// it would written alone.
Status write_row_batch(Database& db, const std::string& storage_table, vyk::KvPairs rows) {
    const size_t count = rows.size();
    VYK_TRY(insert_batch_apply(db, storage_table, std::move(rows)));
    db.metrics->increment(Counter::insert_count, count);
    return {};
}

// Writes each matched row back under its key, the assigned columns replaced.
Status write_updated_rows(Database& db, const std::string& storage_table, const SchemaRef& schema, Matches& matches,
                          const std::vector<ArrayRef>& replacements) {
    StoredRowWriter writer(schema);
    vyk::KvPairs pending;
    std::string value;  // encoded here, then copied once at its size
    size_t next_key = 0;
    for (const RecordBatchRef& rows : matches.rows) {
        VYK_ASSIGN(RecordBatchRef updated, updated_rows(schema, *rows, replacements));
        for (size_t k = 0; k < updated->num_rows(); ++k) {
            writer.encode_row(*updated, k, value);
            pending.emplace_back(std::move(matches.keys[next_key++]), value);
            if (pending.size() == kRowsPerWrite) VYK_TRY(write_row_batch(db, storage_table, std::exchange(pending, {})));
        }
    }
    if (pending.empty()) return {};
    return write_row_batch(db, storage_table, std::move(pending));
}

// For each field, the literal an UPDATE assigns it, if any. The first
// field is the row's key, which an UPDATE cannot change: assigning it fails
// the statement before any row changes.
Result<std::vector<const LiteralValue*>> assigned_values(const Schema& schema, const PhysicalPlan::Update& update,
                                                         const std::string& table) {
    std::vector<const LiteralValue*> assigned(schema.num_fields(), nullptr);
    for (const PhysicalAssignment& assignment : update.assignments) {
        const std::optional<size_t> field = find_column(schema, assignment.column);
        if (!field) return fail(err::Schema{"Column '" + assignment.column + "' not found in table '" + table + "'"});
        if (*field == 0) {
            return fail(err::Schema{"Column '" + schema.field(0)->name() + "' is the key of table '" + table +
                                    "' and cannot be updated"});
        }
        assigned[*field] = &literal_of(assignment.value);
    }
    return assigned;
}

// Runs `work` on each storage table of `table`, on the default pool when
// there are several; answers the sum of the counts, or the first error in
// table order (the other tables' work is done by then). The work may wait
// for the order of writes and for stores, which the caller does not hold
// meanwhile; it never takes the table's lock, which the caller holds.
template <class Work>
Result<uint64_t> for_each_storage_table(Database& db, const std::string& table, Work&& work) {
    const std::vector<std::string> storage_tables = storage_table_names(db, table);
    std::vector<std::optional<Result<uint64_t>>> counts(storage_tables.size());
    const auto run = [&](size_t i) { counts[i].emplace(work(storage_tables[i])); };
    auto pool = default_pool();
    if (pool && storage_tables.size() > 1) {
        (*pool)->parallel_for(storage_tables.size(), run);
    } else {
        for (size_t i = 0; i < storage_tables.size(); ++i) run(i);
    }
    uint64_t total = 0;
    for (std::optional<Result<uint64_t>>& count : counts) {
        if (!*count) return fail(std::move(*count).error());
        total += **count;
    }
    return total;
}

}  // namespace

Result<Batches> execute_delete(Database& db, const PhysicalPlan::Delete& del) {
    record_row_write(db);
    VYK_ASSIGN(auto table, registered_table(db, del.table_name));
    const auto& [name, schema] = table;
    VYK_ASSIGN(uint64_t deleted,
               for_each_storage_table(db, name, [&](const std::string& storage_table) -> Result<uint64_t> {
                   VYK_ASSIGN(Matches matches, find_matches(db, storage_table, schema, del.selection, Need::Keys));
                   VYK_TRY(delete_keys(db, storage_table, matches.keys));
                   return matches.keys.size();
               }));
    return count_result("rows_deleted", static_cast<int64_t>(deleted));
}

Result<Batches> execute_update(Database& db, const PhysicalPlan::Update& update) {
    record_row_write(db);
    VYK_ASSIGN(auto table, registered_table(db, update.table_name));
    const auto& [name, schema] = table;
    VYK_ASSIGN(std::vector<const LiteralValue*> assigned, assigned_values(*schema, update, name));
    // One column of one row per assigned field, checked before any row changes.
    std::vector<ArrayRef> replacements(schema->num_fields());
    for (size_t i = 0; i < assigned.size(); ++i) {
        if (!assigned[i]) continue;
        VYK_ASSIGN(replacements[i], literal_array(schema->field(i), *assigned[i]));
    }
    VYK_ASSIGN(uint64_t updated,
               for_each_storage_table(db, name, [&](const std::string& storage_table) -> Result<uint64_t> {
                   VYK_ASSIGN(Matches matches, find_matches(db, storage_table, schema, update.selection, Need::Rows));
                   VYK_TRY(write_updated_rows(db, storage_table, schema, matches, replacements));
                   return matches.keys.size();
               }));
    return count_result("rows_updated", static_cast<int64_t>(updated));
}

}  // namespace vyk::sql
