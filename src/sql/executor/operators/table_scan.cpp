/*
 * Builds the operator for a table-scan plan node and runs it. gather walks the node's storage
 * tables in order. With a filter, a table found in the columnar cache is cut into pieces, which
 * are filtered and projected on the default pool. Otherwise the table's cached batches are
 * projected, or its in-memory batches are taken as found. build_table_scan then picks the output
 * schema; when the node names files, it hands the gathered batches to a detached reader thread
 * that sends them, then each file's batches, through a bounded channel. next() serves held batches
 * first, then channel messages, and returns null at the end.
 */
#include "sql/executor/operators/table_scan.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "sql/executor/operators/filter.hpp"
#include "storage/ros.hpp"
#include "util/text_case.hpp"
#include "util/thread.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Rows per piece of a cached batch that one pool task filters.
constexpr size_t kPieceRows = 1 << 16;

// What gather collects: the batches in storage-table order, the schema of the first table's first
// batch when that table yields any, and whether each table went through the cached filter path;
// all_filtered stays true when there are no storage tables.
struct Gathered {
    std::vector<RecordBatchRef> batches;
    std::optional<SchemaRef> first_schema;  // of the first storage table's first batch
    bool all_filtered = true;
};

// A slice of a cached batch to filter, in gathering order.
struct Piece {
    RecordBatchRef batch;
    // offset and rows count rows of `batch`; as cached_pieces builds them, offset + rows never
    // passes the batch's row count.
    size_t offset;
    size_t rows;
};

// Slices only when the piece is part of its batch, so a batch of at most kPieceRows rows is used
// as is. An empty result or an empty projection returns the filtered batch unprojected;
// filter_pieces drops empty results, so that unprojected schema does not reach the output.
Result<RecordBatchRef> filter_piece(const Piece& piece, const PhysicalExpr& predicate,
                                    const std::vector<uint64_t>& projection) {
    RecordBatchRef batch = piece.offset == 0 && piece.rows == piece.batch->num_rows()
                               ? piece.batch
                               : piece.batch->slice(piece.offset, piece.rows);
    VYK_ASSIGN(auto keep, evaluate_predicate(predicate, *batch));
    auto kept = filter_rows(batch, *keep);
    if (!kept) return fail(err::Storage{"Failed to filter batch: " + kept.error().display()});
    if ((*kept)->num_rows() == 0 || projection.empty()) return kept;
    return project_batch(**kept, projection);
}

// Filters every piece on the default pool; the results keep piece order and
// the first error in that order is the answer.
Result<std::vector<RecordBatchRef>> filter_pieces(const std::vector<Piece>& pieces, const PhysicalExpr& predicate,
                                                  const std::vector<uint64_t>& projection) {
    // One optional slot per piece, so each task writes only its own index.
    std::vector<std::optional<Result<RecordBatchRef>>> results(pieces.size());
    auto run = [&](size_t i) { results[i].emplace(filter_piece(pieces[i], predicate, projection)); };
    auto pool = default_pool();
    // With no pool, or a single piece, the pieces run on this thread in order.
    if (pool && pieces.size() > 1)
        (*pool)->parallel_for(pieces.size(), run);
    else
        for (size_t i = 0; i < pieces.size(); ++i) run(i);
    std::vector<RecordBatchRef> out;
    for (auto& result : results) {
        // An error wins even when later pieces succeeded; batches left with no rows are dropped
        // here.
        if (!*result) return fail(std::move(*result).error());
        if ((**result)->num_rows() > 0) out.push_back(std::move(**result));
    }
    return out;
}

// The cache's batches of one storage table with the node's predicate: each
// non-empty batch cut into pieces. nullopt when the entry is absent or has
// no batch.
std::optional<std::vector<Piece>> cached_pieces(const ColumnarCache& cache, const std::string& name) {
    std::optional<std::vector<Piece>> pieces;
    cache.with_table(name, [&](const CachedTable& table) {
        // An entry with no batches returns before touch and leaves pieces nullopt.
        if (table.batches.empty()) return;
        cache.touch(table);
        pieces.emplace();
        // A batch of 150000 rows gives pieces at offsets 0, 65536 and 131072 holding 65536, 65536
        // and 18928 rows; a batch of zero rows gives no piece.
        for (const auto& batch : table.batches)
            for (size_t offset = 0; offset < batch->num_rows(); offset += kPieceRows)
                pieces->push_back({batch, offset, std::min(kPieceRows, batch->num_rows() - offset)});
    });
    return pieces;
}

// The cache key equal to `name` ignoring case (the first in the map's
// order), else `name`.
std::string resolve_cached_name(const ColumnarCache& cache, const std::string& name) {
    // Both sides are lowered, so "Orders" finds a key "ORDERS". Once a key matches, later keys are
    // ignored, and an exact key is not preferred over an earlier one that differs only in case.
    std::string wanted = to_lower(name);
    std::optional<std::string> found;
    cache.for_each_name([&](const std::string& key) {
        if (!found && to_lower(key) == wanted) found = key;
    });
    return found.value_or(name);
}

Result<std::optional<std::vector<RecordBatchRef>>> project_table_batches(const ColumnarCache& cache,
                                                                          const std::string& name,
                                                                          const std::vector<uint64_t>& projection) {
    // nullopt means the cache has no entry with batches, which sends gather to the in-memory table
    // batches. The batch list is copied inside with_table, so projection runs after the callback
    // has returned.
    std::optional<std::vector<RecordBatchRef>> batches;
    cache.with_table(resolve_cached_name(cache, name), [&](const CachedTable& table) {
        if (table.batches.empty()) return;
        cache.touch(table);
        batches = table.batches;
    });
    if (!batches || projection.empty()) return batches;
    std::vector<std::optional<Result<RecordBatchRef>>> projected(batches->size());
    auto run = [&](size_t i) { projected[i].emplace(project_batch(*(*batches)[i], projection)); };
    auto pool = default_pool();
    // Unlike filter_pieces, the pool is used even for a single batch.
    if (pool) (*pool)->parallel_for(projected.size(), run);
    else for (size_t i = 0; i < projected.size(); ++i) run(i);
    for (size_t i = 0; i < projected.size(); ++i) {
        // The first failing batch in order decides the error; successful projections replace their
        // batches in place.
        if (!*projected[i]) return fail(std::move(*projected[i]).error());
        (*batches)[i] = std::move(**projected[i]);
    }
    return batches;
}

// Tries the exact key first, so a hit costs one lookup, and only then scans every entry comparing
// lowered keys. The result points at the value inside `map`, or is null when no key matches.
template <class Map>
auto find_ignoring_case(const Map& map, const std::string& name) -> decltype(&map.begin()->second) {
    if (auto it = map.find(name); it != map.end()) return &it->second;
    std::string wanted = to_lower(name);
    for (const auto& [key, value] : map)
        if (to_lower(key) == wanted) return &value;
    return nullptr;
}

// Read under the map's read lock. A miss yields an empty schema rather than an error, so an
// unknown table scans with zero columns; exact_only turns off the case-insensitive fallback.
SchemaRef registered_schema(const RwLocked<TableSchemaMap>& schemas, const std::string& table, bool exact_only) {
    return schemas.read([&](const TableSchemaMap& map) -> SchemaRef {
        if (auto it = map.find(table); it != map.end()) return it->second;
        if (!exact_only)
            if (const SchemaRef* found = find_ignoring_case(map, table)) return *found;
        return make_schema({});
    });
}

Result<Gathered> gather(const PhysicalPlan::TableScan& node, const ScanSources& sources) {
    Gathered out;
    // Pieces of consecutive filtered storage tables wait here so that all of
    // them are filtered in one parallel pass.
    std::vector<Piece> pending;
    // Called before any unfiltered table is appended and once after the loop, so the output keeps
    // storage-table order even though filtered pieces are batched.
    auto flush_pending = [&]() -> Status {
        if (pending.empty()) return {};
        VYK_ASSIGN(auto filtered, filter_pieces(pending, *node.filter, node.projection));
        out.batches.insert(out.batches.end(), filtered.begin(), filtered.end());
        pending.clear();
        return {};
    };
    for (size_t t = 0; t < sources.storage_tables.size(); ++t) {
        const std::string& name = sources.storage_tables[t];
        // A filtered table takes the piece path only when the cache holds batches under exactly
        // this name; otherwise it falls through, stays unfiltered and clears all_filtered.
        if (node.filter) {
            if (auto pieces = cached_pieces(sources.cache, name)) {
                // Only the first storage table sets the schema, and on this path it is the cached
                // batch's own, unprojected schema.
                if (t == 0) out.first_schema = pieces->front().batch->schema();
                pending.insert(pending.end(), pieces->begin(), pieces->end());
                continue;
            }
        }
        VYK_TRY(flush_pending());
        out.all_filtered = false;
        // Cache first; on a miss the in-memory batches matched ignoring case are taken as they
        // are.
        VYK_ASSIGN(auto cached, project_table_batches(sources.cache, name, node.projection));
        std::vector<RecordBatchRef> batches;
        if (cached) {
            batches = std::move(*cached);
        } else if (const auto* found = find_ignoring_case(sources.table_batches, name)) {
            batches = *found;
        }
        if (t == 0 && !batches.empty()) out.first_schema = batches.front()->schema();
        out.batches.insert(out.batches.end(), batches.begin(), batches.end());
    }
    VYK_TRY(flush_pending());
    return out;
}

}  // namespace

// Columns are picked by index in projection order; repeats are allowed and give repeated columns,
// and the row count is kept. With three columns, {2, 0} gives two columns and {0, 3} fails with
// "column 3 out of range (3)".
Result<RecordBatchRef> project_batch(const RecordBatch& batch, const std::vector<uint64_t>& projection) {
    std::vector<FieldRef> fields;
    std::vector<ArrayRef> columns;
    for (uint64_t i : projection) {
        if (i >= batch.num_columns())
            return fail(err::Storage{"Failed to project batch: column " + std::to_string(i) + " out of range (" +
                                     std::to_string(batch.num_columns()) + ")"});
        fields.push_back(batch.schema()->field(i));
        columns.push_back(batch.column(i));
    }
    auto projected = RecordBatch::make(make_schema(std::move(fields)), std::move(columns), batch.num_rows());
    if (!projected) return fail(err::Storage{"Failed to project batch: " + projected.error().display()});
    return projected;
}

Result<OperatorPtr> build_table_scan(const PhysicalPlan::TableScan& node, const ScanSources& sources) {
    VYK_ASSIGN(Gathered gathered, gather(node, sources));
    SchemaRef schema;
    // With no storage tables the schema comes from the registered schemas by exact name; otherwise
    // from the first table's batches, or failing that from the registered schemas ignoring case.
    if (sources.storage_tables.empty()) {
        schema = registered_schema(sources.table_schemas, node.table_name, true);
    } else if (gathered.first_schema) {
        schema = *gathered.first_schema;
        if (!node.projection.empty()) {
            // The pieces' own schema is the unprojected one.
            auto empty = RecordBatch::empty(schema);
            // Projecting an empty batch derives the schema through project_batch itself, with the
            // same index checks.
            VYK_ASSIGN(auto projected, project_batch(*empty, node.projection));
            schema = projected->schema();
        }
    } else {
        schema = registered_schema(sources.table_schemas, node.table_name, false);
    }
    std::unique_ptr<TableScanOperator> scan;
    // Without files the operator holds every batch; with files the gathered batches move to the
    // reader, so they come out ahead of the files' batches.
    if (node.files.empty()) {
        scan = std::make_unique<TableScanOperator>(node.table_name, schema, std::move(gathered.batches));
    } else {
        scan = std::make_unique<TableScanOperator>(node.table_name, schema, std::vector<RecordBatchRef>{});
        scan->start_reader(std::move(gathered.batches), node.files, node.projection);
    }
    // Only when every table was filtered from the cache and no file is read is the bare scan
    // returned; any file or unfiltered table puts a FilterOperator over all of the output.
    if (node.filter && !(gathered.all_filtered && node.files.empty()))
        return OperatorPtr(std::make_unique<FilterOperator>(*node.filter, std::move(scan)));
    return OperatorPtr(std::move(scan));
}

TableScanOperator::TableScanOperator(std::string table_name, SchemaRef output_schema,
                                     std::vector<RecordBatchRef> batches)
    : table_name_(std::move(table_name)), output_schema_(std::move(output_schema)), batches_(std::move(batches)) {}

void TableScanOperator::start_reader(std::vector<RecordBatchRef> batches, std::vector<std::string> files,
                                     std::vector<uint64_t> projection) {
    // Dropping held batches and resetting position_ makes next() go straight to the channel.
    batches_.clear();
    position_ = 0;
    auto [sender, receiver] = make_bounded_channel<Message>(kChannelCapacity);
    receiver_.emplace(std::move(receiver));
    // The body owns its inputs and the sender by move, because the thread is detached and may run
    // past this call.
    auto body = [batches = std::move(batches), files = std::move(files), projection = std::move(projection),
                 sender = std::move(sender)]() {
        for (const auto& batch : batches)
            if (!sender.send(batch)) return;
        for (const auto& path : files) {
            struct stat info;
            // A file that stat cannot see is skipped with no message; one that exists but fails to
            // read sends its error and ends the stream.
            if (::stat(path.c_str(), &info) != 0) continue;
            auto read = read_ros_file(path);
            if (!read) {
                sender.send(fail(std::move(read).error()));
                return;
            }
            for (const auto& batch : *read) {
                Message message = projection.empty() ? Message(batch) : project_batch(*batch, projection);
                // A failed projection is still sent, so next() reports it, and then the thread
                // stops.
                bool failed = !message;
                if (!sender.send(std::move(message)) || failed) return;
            }
        }
    };
    // A thread that cannot start drops the body and its sender: the channel
    // is closed from the start and the scan yields nothing.
    if (auto thread = spawn_thread("tablescan-" + table_name_, std::move(body))) thread->detach();
}

// Held batches come first, then one channel message per call. A null batch marks the end, either
// when no reader was started or when the channel yields nothing more; an error sent by the reader
// comes back as this call's error.
Result<RecordBatchRef> TableScanOperator::next() {
    if (position_ < batches_.size()) return batches_[position_++];
    if (!receiver_) return nullptr;
    std::optional<Message> message = receiver_->recv();
    if (!message) return nullptr;
    return std::move(*message);
}

}  // namespace vyk::sql
