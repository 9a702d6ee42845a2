#include "query/executor/operators/table_scan.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "query/executor/column_use.hpp"
#include "query/executor/operators/filter.hpp"
#include "storage/ros.hpp"
#include "util/text_case.hpp"
#include "util/thread.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Rows per piece of a cached batch that one pool task filters.
constexpr size_t kPieceRows = 1 << 16;

// A batch, or a slice of a cached batch, in gathering order, and whether the
// scan's predicate is applied to it while gathering.
struct Piece {
    RecordBatchRef batch;
    size_t offset;
    size_t rows;
    bool filtered;
};

struct Gathered {
    std::vector<Piece> pieces;
    std::optional<SchemaRef> first_schema;  // of the first storage table's first batch
    bool all_filtered = true;
};

// `batch` with only `columns`, in their order (every column for nullopt).
Result<RecordBatchRef> keep_columns(const RecordBatchRef& batch, const ScanColumns& columns) {
    if (!columns) return batch;
    return project_batch(*batch, *columns);
}

// A piece as the scan hands it out: filtered when it is to be (the
// predicate reads the piece's every column), then cut to `columns`. Only
// the columns kept are gathered.
Result<RecordBatchRef> finish_piece(const Piece& piece, const std::optional<PhysicalExpr>& predicate,
                                    const ScanColumns& columns) {
    RecordBatchRef batch = piece.offset == 0 && piece.rows == piece.batch->num_rows()
                               ? piece.batch
                               : piece.batch->slice(piece.offset, piece.rows);
    if (!piece.filtered) return keep_columns(batch, columns);
    VYK_ASSIGN(auto keep, evaluate_predicate(*predicate, *batch));
    VYK_ASSIGN(auto narrowed, keep_columns(batch, columns));
    auto kept = filter_rows(narrowed, *keep);
    if (!kept) return fail(err::Storage{"Failed to filter batch: " + kept.error().display()});
    return kept;
}

// Every piece finished, on the default pool when some piece is to be
// filtered (cutting a batch to columns copies nothing); the results keep
// piece order, the first error in that order is the answer, and filtered
// pieces left empty are dropped.
Result<std::vector<RecordBatchRef>> finish_pieces(const std::vector<Piece>& pieces,
                                                  const std::optional<PhysicalExpr>& predicate,
                                                  const ScanColumns& columns) {
    std::vector<std::optional<Result<RecordBatchRef>>> results(pieces.size());
    auto run = [&](size_t i) { results[i].emplace(finish_piece(pieces[i], predicate, columns)); };
    auto pool = default_pool();
    bool filters = std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.filtered; });
    if (pool && filters && pieces.size() > 1)
        (*pool)->parallel_for(pieces.size(), run);
    else
        for (size_t i = 0; i < pieces.size(); ++i) run(i);
    std::vector<RecordBatchRef> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto& result = *results[i];
        if (!result) return fail(std::move(result).error());
        if (!pieces[i].filtered || (*result)->num_rows() > 0) out.push_back(std::move(*result));
    }
    return out;
}

// `batches` cut into pieces that the predicate filters.
void append_filtered_pieces(const std::vector<RecordBatchRef>& batches, std::vector<Piece>& pieces) {
    for (const auto& batch : batches)
        for (size_t offset = 0; offset < batch->num_rows(); offset += kPieceRows)
            pieces.push_back({batch, offset, std::min(kPieceRows, batch->num_rows() - offset), true});
}

// `batches` whole, not filtered while gathered.
void append_whole(const std::vector<RecordBatchRef>& batches, std::vector<Piece>& pieces) {
    for (const auto& batch : batches) pieces.push_back({batch, 0, batch->num_rows(), false});
}

// The cache's batches of one storage table, cut into pieces that the
// predicate filters. nullopt when the entry is absent or has no batch.
std::optional<std::vector<Piece>> cached_pieces(const ColumnarCache& cache, const std::string& name) {
    std::optional<std::vector<Piece>> pieces;
    cache.with_table(name, [&](const CachedTable& table) {
        if (table.batches.empty()) return;
        cache.touch(table);
        pieces.emplace();
        append_filtered_pieces(table.batches, *pieces);
    });
    return pieces;
}

// `name` when the cache holds it, else the cache key equal to it ignoring
// case (the first in the map's order), else `name`.
std::string resolve_cached_name(const ColumnarCache& cache, const std::string& name) {
    if (cache.contains(name)) return name;
    std::string wanted = to_lower(name);
    std::optional<std::string> found;
    cache.for_each_name([&](const std::string& key) {
        if (!found && to_lower(key) == wanted) found = key;
    });
    return found.value_or(name);
}

// The batches of a cache entry found ignoring case, as they are; nullopt
// when the entry is absent or has no batch.
std::optional<std::vector<RecordBatchRef>> cached_batches(const ColumnarCache& cache, const std::string& name) {
    std::optional<std::vector<RecordBatchRef>> batches;
    cache.with_table(resolve_cached_name(cache, name), [&](const CachedTable& table) {
        if (table.batches.empty()) return;
        cache.touch(table);
        batches = table.batches;
    });
    return batches;
}

template <class Map>
auto find_ignoring_case(const Map& map, const std::string& name) -> decltype(&map.begin()->second) {
    if (auto it = map.find(name); it != map.end()) return &it->second;
    std::string wanted = to_lower(name);
    for (const auto& [key, value] : map)
        if (to_lower(key) == wanted) return &value;
    return nullptr;
}

SchemaRef registered_schema(const RwLocked<TableSchemaMap>& schemas, const std::string& table, bool exact_only) {
    return schemas.read([&](const TableSchemaMap& map) -> SchemaRef {
        if (auto it = map.find(table); it != map.end()) return it->second;
        if (!exact_only)
            if (const SchemaRef* found = find_ignoring_case(map, table)) return *found;
        return make_schema({});
    });
}

// The batches of every storage table in order, not yet filtered or cut to
// the scan's columns: a storage table's cached batches as pieces for the
// predicate when there is one, else its batches whole, from the cache
// (found ignoring case) or the table-batch map.
Gathered gather(const PhysicalPlan::TableScan& node, const ScanSources& sources) {
    Gathered out;
    for (size_t t = 0; t < sources.storage_tables.size(); ++t) {
        const std::string& name = sources.storage_tables[t];
        if (node.filter) {
            if (auto pieces = cached_pieces(sources.cache, name)) {
                if (t == 0) out.first_schema = pieces->front().batch->schema();
                out.pieces.insert(out.pieces.end(), pieces->begin(), pieces->end());
                continue;
            }
        }
        out.all_filtered = false;
        std::vector<RecordBatchRef> batches;
        if (auto cached = cached_batches(sources.cache, name)) {
            batches = std::move(*cached);
        } else if (const auto* found = find_ignoring_case(sources.table_batches, name)) {
            batches = *found;
        }
        if (t == 0 && !batches.empty()) out.first_schema = batches.front()->schema();
        append_whole(batches, out.pieces);
    }
    return out;
}

// The table columns the scan hands out, in order (nullopt: all): the
// `wanted` ones, else the node's projection; then, when a filter above the
// scan applies the predicate, the predicate's columns not among them. A
// wanted column outside the schema is not honoured (its reader then fails
// as it would have without the narrowing).
ScanColumns scan_columns(const PhysicalPlan::TableScan& node, const ScanColumns& wanted, size_t width,
                         bool filter_above) {
    std::vector<uint64_t> columns;
    if (wanted && std::all_of(wanted->begin(), wanted->end(), [&](uint64_t c) { return c < width; })) {
        columns = *wanted;
    } else if (!node.projection.empty()) {
        columns = node.projection;
    } else {
        return std::nullopt;
    }
    if (filter_above) {
        std::vector<uint64_t> read;
        collect_columns(*node.filter, read);
        sort_unique(read);
        for (uint64_t c : read)
            if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    }
    return columns;
}

}  // namespace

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

namespace {

// The scan over the gathered pieces, whose schema is `schema`, followed by
// `files`.
Result<ScanBuild> finish_scan(const PhysicalPlan::TableScan& node, const Gathered& gathered, SchemaRef schema,
                              const ScanColumns& wanted, const std::vector<std::string>& files) {
    bool filter_above = node.filter && !(gathered.all_filtered && files.empty());
    ScanColumns columns = scan_columns(node, wanted, schema->num_fields(), filter_above);
    if (columns) {
        VYK_ASSIGN(auto projected, project_batch(*RecordBatch::empty(schema), *columns));
        schema = projected->schema();
    }
    VYK_ASSIGN(auto batches, finish_pieces(gathered.pieces, node.filter, columns));
    std::unique_ptr<TableScanOperator> scan;
    if (files.empty()) {
        scan = std::make_unique<TableScanOperator>(node.table_name, schema, std::move(batches));
    } else {
        scan = std::make_unique<TableScanOperator>(node.table_name, schema, std::vector<RecordBatchRef>{});
        scan->start_reader(std::move(batches), files, columns);
    }
    if (!filter_above) return ScanBuild{std::move(scan), std::move(columns)};
    PhysicalExpr predicate = columns ? ColumnMap::of(*columns).apply(*node.filter) : *node.filter;
    return ScanBuild{std::make_unique<FilterOperator>(std::move(predicate), std::move(scan)), std::move(columns)};
}

}  // namespace

Result<ScanBuild> build_table_scan(const PhysicalPlan::TableScan& node, const ScanSources& sources,
                                   const ScanColumns& wanted) {
    Gathered gathered = gather(node, sources);
    SchemaRef schema;
    if (sources.storage_tables.empty()) {
        schema = registered_schema(sources.table_schemas, node.table_name, true);
    } else if (gathered.first_schema) {
        schema = *gathered.first_schema;
    } else {
        schema = registered_schema(sources.table_schemas, node.table_name, false);
    }
    return finish_scan(node, gathered, std::move(schema), wanted, node.files);
}

Result<ScanBuild> build_stored_scan(const PhysicalPlan::TableScan& node, const RecordBatchList& relation,
                                    const ScanColumns& wanted) {
    Gathered gathered;
    if (node.filter) {
        append_filtered_pieces(relation.batches, gathered.pieces);
    } else {
        gathered.all_filtered = false;
        append_whole(relation.batches, gathered.pieces);
    }
    SchemaRef schema = relation.batches.empty() ? relation.schema : relation.batches.front()->schema();
    return finish_scan(node, gathered, std::move(schema), wanted, {});
}

TableScanOperator::TableScanOperator(std::string table_name, SchemaRef output_schema,
                                     std::vector<RecordBatchRef> batches)
    : table_name_(std::move(table_name)), output_schema_(std::move(output_schema)), batches_(std::move(batches)) {}

void TableScanOperator::start_reader(std::vector<RecordBatchRef> batches, std::vector<std::string> files,
                                     ScanColumns columns) {
    batches_.clear();
    position_ = 0;
    auto [sender, receiver] = make_bounded_channel<Message>(kChannelCapacity);
    receiver_.emplace(std::move(receiver));
    auto body = [batches = std::move(batches), files = std::move(files), columns = std::move(columns),
                 sender = std::move(sender)]() {
        for (const auto& batch : batches)
            if (!sender.send(batch)) return;
        for (const auto& path : files) {
            struct stat info;
            if (::stat(path.c_str(), &info) != 0) continue;
            auto read = read_ros_file(path);
            if (!read) {
                sender.send(fail(std::move(read).error()));
                return;
            }
            for (const auto& batch : *read) {
                Message message = keep_columns(batch, columns);
                bool failed = !message;
                if (!sender.send(std::move(message)) || failed) return;
            }
        }
    };
    // A thread that cannot start drops the body and its sender: the channel
    // is closed from the start and the scan yields nothing.
    if (auto thread = spawn_thread("tablescan-" + table_name_, std::move(body))) thread->detach();
}

Result<RecordBatchRef> TableScanOperator::next() {
    if (position_ < batches_.size()) return batches_[position_++];
    if (!receiver_) return nullptr;
    std::optional<Message> message = receiver_->recv();
    if (!message) return nullptr;
    return std::move(*message);
}

}  // namespace vyk::sql
