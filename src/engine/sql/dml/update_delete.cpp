// UPDATE and DELETE (see dml.hpp).
#include <optional>
#include <span>

#include "columnar/kernels/selection.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/dml/literal_columns.hpp"
#include "sql/executor/operators/filter.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// The rows of one storage table: their keys and, in the same order, their
// columns under the table's schema.
struct StoredRows {
    std::vector<LiveRow> entries;
    RecordBatchRef batch;
};

Result<StoredRows> read_rows(const Database& db, const std::string& storage_table, const SchemaRef& schema) {
    StoredRows rows;
    VYK_ASSIGN(rows.entries, scan_live_rows(db, storage_table));
    std::vector<std::string_view> values;
    values.reserve(rows.entries.size());
    for (const LiveRow& entry : rows.entries) values.push_back(entry.value.bytes);
    VYK_ASSIGN(rows.batch, decode_stored_rows(schema, values));
    return rows;
}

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

// The rows `matches` of `rows` with the assigned columns replaced (a
// replacement is one row, repeated), as one batch of the table's schema.
Result<RecordBatchRef> updated_rows(const SchemaRef& schema, const RecordBatch& rows, std::span<const uint32_t> matches,
                                    const std::vector<ArrayRef>& replacements) {
    const std::vector<uint32_t> first(matches.size(), 0);
    std::vector<ArrayRef> columns;
    columns.reserve(schema->num_fields());
    for (size_t i = 0; i < schema->num_fields(); ++i) {
        columns.push_back(replacements[i] ? gather(*replacements[i], first) : gather(*rows.column(i), matches));
    }
    return RecordBatch::make(schema, std::move(columns), matches.size());
}

Result<std::pair<std::string, SchemaRef>> registered_table(const Database& db, const std::string& name) {
    std::string table = registered_table_name(db, name);
    SchemaRef schema = db.table_schemas->read([&](const TextMap<SchemaRef>& schemas) -> SchemaRef {
        auto it = schemas.find(table);
        return it == schemas.end() ? nullptr : it->second;
    });
    if (!schema) return fail(err::TableNotFound{name});
    return std::pair{std::move(table), std::move(schema)};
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
// table order (the other tables' work is done by then).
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
                   VYK_ASSIGN(StoredRows rows, read_rows(db, storage_table, schema));
                   VYK_ASSIGN(std::vector<uint32_t> matches, matching_rows(del.selection, *rows.batch));
                   for (uint32_t row : matches) VYK_TRY(delete_key(db, storage_table, rows.entries[row].key));
                   return matches.size();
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
                   VYK_ASSIGN(StoredRows rows, read_rows(db, storage_table, schema));
                   VYK_ASSIGN(std::vector<uint32_t> matches, matching_rows(update.selection, *rows.batch));
                   VYK_ASSIGN(RecordBatchRef updated, updated_rows(schema, *rows.batch, matches, replacements));
                   StoredRowWriter writer(schema);
                   std::string value;
                   for (size_t k = 0; k < matches.size(); ++k) {
                       writer.encode_row(*updated, k, value);
                       VYK_TRY(insert_row(db, storage_table, rows.entries[matches[k]].key, value));
                   }
                   return matches.size();
               }));
    return count_result("rows_updated", static_cast<int64_t>(updated));
}

}  // namespace vyk::sql
