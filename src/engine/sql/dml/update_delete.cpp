// UPDATE and DELETE (see dml.hpp).
#include <optional>

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/dml/literal_columns.hpp"
#include "sql/executor/operators/filter.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"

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
Result<std::vector<size_t>> matching_rows(const std::optional<PhysicalExpr>& selection, const RecordBatch& batch) {
    std::vector<size_t> rows;
    if (!selection) {
        rows.resize(batch.num_rows());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        return rows;
    }
    VYK_ASSIGN(ArrayRef keep, evaluate_predicate(*selection, batch));
    for (size_t i = 0; i < keep->length(); ++i) {
        if (keep->is_valid(i) && keep->bool_value(i)) rows.push_back(i);
    }
    return rows;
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

// For each field, the literal an UPDATE assigns it, if any; the first
// field, the key's, is never assigned.
Result<std::vector<const LiteralValue*>> assigned_values(const Schema& schema, const PhysicalPlan::Update& update,
                                                         const std::string& table) {
    std::vector<const LiteralValue*> assigned(schema.num_fields(), nullptr);
    for (const PhysicalAssignment& assignment : update.assignments) {
        const std::optional<size_t> field = schema.index_of(assignment.column);
        if (!field) return fail(err::Schema{"Column '" + assignment.column + "' not found in table '" + table + "'"});
        if (*field != 0) assigned[*field] = &literal_of(assignment.value);
    }
    return assigned;
}

}  // namespace

Result<Batches> execute_delete(Database& db, const PhysicalPlan::Delete& del) {
    record_row_write(db);
    VYK_ASSIGN(auto table, registered_table(db, del.table_name));
    const auto& [name, schema] = table;
    uint64_t deleted = 0;
    for (const std::string& storage_table : storage_table_names(db, name)) {
        VYK_ASSIGN(StoredRows rows, read_rows(db, storage_table, schema));
        VYK_ASSIGN(std::vector<size_t> matches, matching_rows(del.selection, *rows.batch));
        for (size_t row : matches) {
            VYK_TRY(delete_key(db, storage_table, rows.entries[row].key));
            ++deleted;
        }
    }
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
    StoredRowWriter writer(schema);
    uint64_t updated = 0;
    for (const std::string& storage_table : storage_table_names(db, name)) {
        VYK_ASSIGN(StoredRows rows, read_rows(db, storage_table, schema));
        VYK_ASSIGN(std::vector<size_t> matches, matching_rows(update.selection, *rows.batch));
        for (size_t row : matches) {
            std::vector<ArrayRef> columns;
            columns.reserve(schema->num_fields());
            for (size_t i = 0; i < schema->num_fields(); ++i) {
                columns.push_back(replacements[i] ? replacements[i] : rows.batch->column(i)->slice(row, 1));
            }
            VYK_ASSIGN(std::string value, writer.encode(std::move(columns)));
            VYK_TRY(insert_row(db, storage_table, rows.entries[row].key, value));
            ++updated;
        }
    }
    return count_result("rows_updated", static_cast<int64_t>(updated));
}

}  // namespace vyk::sql
