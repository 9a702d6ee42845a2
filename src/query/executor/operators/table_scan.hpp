// TableScanOperator: the leaf of every operator tree, handing out the
// record batches of one SQL table.
//
// `build_table_scan` gathers, when the tree is built, the batches of each
// storage table of the SQL table in order: from the columnar cache (the
// node's predicate applied right there, the batches of all storage tables
// filtered in parallel on the default pool in 64K-row pieces, order kept
// and the first error in order reported), else from the cache under a name
// equal but for case (unfiltered), else from the database's table-batch
// map. The output schema is the first storage table's first gathered
// batch's, else the table's registered schema. A FilterOperator goes above
// the scan unless every batch was filtered while gathered.
//
// The tree builder may ask for only the columns that the scan's consumers
// read (possibly none: the batches then hold row counts alone). Filtering
// evaluates the predicate over whole batches but gathers only the columns
// handed out, so a narrow query copies no column it does not read.
//
// When the node lists read-optimized files, a detached reader thread
// "tablescan-{table}" hands the gathered batches and then each existing
// file's batches to the scan over a channel of 32 messages (a batch or an
// error; the first failing file ends the reading); otherwise the scan hands
// out the gathered batches itself. Dropping the scan closes the channel,
// which ends a reader blocked on it. `reset` does nothing: an ended scan
// stays ended.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "query/executor/operator.hpp"
#include "query/planner/physical_plan.hpp"
#include "storage/columnar_cache.hpp"
#include "util/channel.hpp"
#include "util/rw_locked.hpp"

namespace vyk::sql {

using TableBatchMap = std::unordered_map<std::string, std::vector<columnar::RecordBatchRef>>;
using TableSchemaMap = std::unordered_map<std::string, columnar::SchemaRef>;

// What a scan reads besides its plan node; the caller holds the read lock
// of `table_batches` while the scan is built.
struct ScanSources {
    std::vector<std::string> storage_tables;  // in order
    const ColumnarCache& cache;
    const TableBatchMap& table_batches;
    const RwLocked<TableSchemaMap>& table_schemas;
};

// The table columns, in order, that a scan's batches hold; nullopt: all.
using ScanColumns = std::optional<std::vector<uint64_t>>;

struct ScanBuild {
    OperatorPtr op;
    ScanColumns columns;
};

// `wanted`, when given, takes the place of the node's projection. The
// scan's batches hold the columns asked for, followed by the predicate's
// columns when a FilterOperator above the scan applies it.
Result<ScanBuild> build_table_scan(const PhysicalPlan::TableScan& node, const ScanSources& sources,
                                   const ScanColumns& wanted = std::nullopt);

// A scan of rows that a query reads in place of a table's (a materialized
// view's stored result): its batches are filtered and cut to the columns
// asked for as a table's cached batches are; the node's files are not read.
// The output schema is the first batch's, else the relation's.
Result<ScanBuild> build_stored_scan(const PhysicalPlan::TableScan& node, const columnar::RecordBatchList& relation,
                                    const ScanColumns& wanted = std::nullopt);

// The chosen columns in the list's order under a schema of their fields
// (schema metadata not carried over).
Result<columnar::RecordBatchRef> project_batch(const columnar::RecordBatch& batch,
                                               const std::vector<uint64_t>& projection);

class TableScanOperator final : public Operator {
public:
    using Message = Result<columnar::RecordBatchRef>;

    TableScanOperator(std::string table_name, columnar::SchemaRef output_schema,
                      std::vector<columnar::RecordBatchRef> batches);

    // Starts the reader thread over `batches` and then `files`; the scan
    // then holds no batches of its own. Each file's batches are cut to
    // `columns` (the gathered ones are already).
    void start_reader(std::vector<columnar::RecordBatchRef> batches, std::vector<std::string> files,
                      ScanColumns columns);

    const columnar::SchemaRef& schema() const override { return output_schema_; }
    Result<columnar::RecordBatchRef> next() override;
    Status reset() override { return {}; }

    static constexpr size_t kChannelCapacity = 32;

private:
    std::string table_name_;
    columnar::SchemaRef output_schema_;
    std::vector<columnar::RecordBatchRef> batches_;
    size_t position_ = 0;
    std::optional<Receiver<Message>> receiver_;
};

}  // namespace vyk::sql
