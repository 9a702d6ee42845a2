#include "engine/constructors.hpp"

#include <filesystem>

#include "automation/schedule_executor.hpp"
#include "automation/view_refresher.hpp"
#include "catalog/loaders.hpp"
#include "engine/dropped_tables.hpp"
#include "engine/flush.hpp"
#include "engine/storage_tables.hpp"
#include "engine/table_indexes.hpp"
#include "storage/native_wos/table_store.hpp"
#include "util/file.hpp"
#include "util/stderr_line.hpp"
#include "util/temp_dir.hpp"
#include "wal/replay.hpp"
#include "wal/wal_file.hpp"

namespace vyk {

namespace {

// The members that both constructors build the same way, new and empty.
void build_common_members(Database& db) {
    db.library_threads.emplace();
    db.version_store = new_skiplist_store();
    db.primary_wos = new_memory_backend();
    db.shadow_schemas = std::make_shared<RwLocked<TextMap<columnar::SchemaRef>>>();
    db.table_schemas = std::make_shared<RwLocked<TextMap<columnar::SchemaRef>>>();
    db.row_counters = std::make_shared<ShardedMap<uint64_t>>();
    db.tx_manager = new_tx_manager();
    db.columnar_cache = std::make_shared<ColumnarCache>();
    db.map_group = std::make_shared<MapGroup>();
    db.triggers = std::make_shared<RwLocked<std::vector<std::shared_ptr<const Trigger>>>>();
    db.procedures = std::make_shared<RwLocked<TextMap<std::shared_ptr<const StoredProcedure>>>>();
    db.scheduler = std::make_shared<RwLocked<ScheduleExecutor>>();
    db.materialized_views = std::make_shared<MaterializedViewRegistry>();
    db.partition_specs = std::make_shared<PartitionSpecs>();
    db.partition_write_stats = std::make_shared<ShardedMap<PartitionWriteStats>>();
    db.aux_map_1 = std::make_shared<ShardedMap<std::string>>();
    db.aux_map_2 = std::make_shared<ShardedMap<std::string>>();
    db.aux_map_3 = std::make_shared<ShardedMap<std::string>>();
    db.partition_first_write = std::make_shared<ShardedMap<uint64_t>>();
    db.aux_flag_1 = std::make_shared<std::atomic<bool>>(false);
    db.aux_flag_2 = std::make_shared<std::atomic<bool>>(false);
    db.access_history = std::make_shared<RwLocked<AccessHistory>>();
    db.node_ring = std::make_shared<const NodeRing>(build_node_ring());
    db.node_ring_2 = std::make_shared<const NodeRing>(build_node_ring());
    db.metrics = std::make_shared<Metrics>();
    db.slot_table = std::make_shared<SlotTable>();
    db.table_policies = std::make_shared<TablePolicies>();
    db.optimizer_rules = stateless_rules();
    push_tier_pruning(db.optimizer_rules, db.table_policies->map);
}

std::string join_path(const std::string& dir, std::string_view name) {
    return (std::filesystem::path(dir) / name).string();
}

Status start_background_worker(Database& db) {
    // Should a later step fail, dropping the database drops the sender, so
    // the worker drains its queue and ends.
    auto [sender, receiver] = new_index_channel();
    VYK_TRY(spawn_background_worker(std::move(receiver), db.index_registry));
    db.index_tx.emplace(std::move(sender));
    return {};
}

struct LoadedCatalogue {
    std::vector<Trigger> triggers;
    std::vector<StoredProcedure> procedures;
    std::unordered_map<std::string, Schedule> schedules;
    std::vector<DroppedTable> drops;
};

// A catalogue table's log is opened strictly: a record failing its checksum
// fails the open even at the tail, rather than dropping what it held,
// unless it reads as zeros to the log's end, as an append that a power loss
// cut short leaves it (storage/native_wos/table_log.hpp). Only read:
// loading the catalogue writes nothing.
Result<std::vector<CatalogRow>> scan_reserved(NativeWosBackend& store, std::string_view table, KvPairs& rows) {
    VYK_TRY(store.open_table(table, TableUse::Read, TailDamage::FailOnChecksum));
    VYK_ASSIGN(rows, native_wos_scan_table(store, table));
    std::vector<CatalogRow> borrowed;
    borrowed.reserve(rows.size());
    for (const KvPair& row : rows) borrowed.push_back({row.key, row.value});
    return borrowed;
}

// Fills the schema and index maps and answers the records the database
// takes in once it is assembled.
Result<LoadedCatalogue> load_catalogue(Database& db, NativeWosBackend& store) {
    KvPairs rows;
    VYK_ASSIGN(auto schema_rows, scan_reserved(store, kSchemasTable, rows));
    VYK_ASSIGN(auto schemas, load_schemas(schema_rows));
    db.table_schemas->write([&](auto& map) { map.insert(schemas.begin(), schemas.end()); });

    VYK_ASSIGN(auto index_rows, scan_reserved(store, kIndexesTable, rows));
    VYK_ASSIGN(auto indexes, load_index_definitions(index_rows));
    db.index_definitions.write([&](auto& map) {
        for (auto& [name, index] : indexes) map[name] = {std::move(index.table), std::move(index.column)};
    });

    LoadedCatalogue loaded;
    VYK_ASSIGN(auto trigger_rows, scan_reserved(store, kTriggersTable, rows));
    VYK_ASSIGN(loaded.triggers, load_triggers(trigger_rows));
    VYK_ASSIGN(auto procedure_rows, scan_reserved(store, kProceduresTable, rows));
    VYK_ASSIGN(loaded.procedures, load_procedures(procedure_rows));
    VYK_ASSIGN(auto schedule_rows, scan_reserved(store, kSchedulesTable, rows));
    VYK_ASSIGN(loaded.schedules, load_schedules(schedule_rows));
    // Its files appear with the first drop.
    if (store.has_table_files(kDroppedTablesTable)) {
        VYK_ASSIGN(auto dropped_rows, scan_reserved(store, kDroppedTablesTable, rows));
        VYK_ASSIGN(loaded.drops, load_dropped_tables(dropped_rows));
    }
    return loaded;
}

void take_in(Database& db, LoadedCatalogue loaded) {
    db.triggers->write([&](auto& list) {
        for (Trigger& trigger : loaded.triggers) list.push_back(std::make_shared<const Trigger>(std::move(trigger)));
    });
    db.procedures->write([&](auto& map) {
        for (StoredProcedure& procedure : loaded.procedures) {
            std::string name = procedure.name;
            map[std::move(name)] = std::make_shared<const StoredProcedure>(std::move(procedure));
        }
    });
    db.scheduler->write([&](ScheduleExecutor& executor) {
        for (auto& [key, schedule] : loaded.schedules) (void)register_schedule(executor, std::move(schedule));
    });
}

// The storage tables of every SQL table own their files by name: empty
// files of a table named by its own stem record no owner, and no other name
// may take them while the table exists, save one that an earlier build let
// take them and whose records they hold (native_wos/backend.hpp).
void keep_files_of_sql_tables(const Database& db, NativeWosBackend& store) {
    std::vector<std::string> storage_tables;
    db.table_schemas->read([&](const TextMap<columnar::SchemaRef>& schemas) {
        for (const auto& [table, schema] : schemas) {
            for (std::string& name : storage_table_names(db, table)) storage_tables.push_back(std::move(name));
        }
    });
    store.keep_files_for(storage_tables);
}

// Replays the log into the write tier and, when it applied anything, flushes
// once, which also cuts the log back to a checkpoint.
Status recover(Database& db) {
    const ReplayTarget target{db.version_store, [&](std::string_view table, std::string_view key) -> Status {
                                  VYK_TRY(wos_delete(db.select_wos_for_table(table), table, key));
                                  return {};
                              }};
    VYK_ASSIGN(const ReplayOutcome replayed, replay_wal(db.wal->path, target));
    db.tx_manager->raise_past(replayed.highest_ts);
    if (replayed.records == 0) return {};
    return flush_table(db);
}

// The open from the log on. What fails here refuses the directory (locked
// by another open, or unreadable), the files it holds, or the system's
// resources: is_damage_refusal tells damage from the rest. A cut of the
// log's torn tail that could not keep its bytes says so itself.
Status open_files(const std::shared_ptr<Database>& db, const std::string& path, const StatementRunner& run_sql) {
    VYK_ASSIGN(db->wal, open_wal(join_path(path, "wal.log")));
    // The catalogue tables own their files by name: no other name may use
    // them, and nothing records whose they are.
    VYK_ASSIGN(auto native, NativeWosBackend::open(join_path(path, "wos"),
                                                   std::vector<std::string>(kCatalogueTables.begin(),
                                                                            kCatalogueTables.end()),
                                                   decode_synced_logs(db->wal->checkpoint_notes)));
    db->secondary_wos = WosBackend{native};
    db->index_registry = std::make_shared<IndexRegistry>();
    build_common_members(*db);
    VYK_ASSIGN(LoadedCatalogue loaded, load_catalogue(*db, *native));
    VYK_TRY(start_background_worker(*db));
    VYK_ASSIGN(db->parallel_engine, new_parallel_engine(db->config));
    VYK_TRY(recover(*db));
    keep_files_of_sql_tables(*db, *native);
    // Dropped on failure: a claim that stays refuses a name its files could
    // take, and the next open tries again.
    (void)native->release_unused_claims();
    // Dropped on failure: the tables of the drops it could not finish have
    // no schema, so their leftovers are no table's rows, and the next open
    // tries again.
    (void)finish_dropped_tables(*db, loaded.drops);
    // Likewise: an index record of a table that is gone, which a drop could
    // not remove, stays for the next open to try again.
    (void)forget_indexes_of_missing_tables(*db);
    take_in(*db, std::move(loaded));
    db->scheduler->write([&](ScheduleExecutor& executor) { executor.run_statement = run_sql; });
    VYK_TRY(start_scheduler(db->scheduler, db));
    VYK_ASSIGN(ViewRefresher refresher, ViewRefresher::start(db->materialized_views, db, run_sql));
    db->view_refresher.emplace(std::move(refresher));
    native->start_reporting_refusals();
    return {};
}

}  // namespace

Result<std::shared_ptr<Database>> open_database(const std::string& given_path, const StatementRunner& run_sql) {
    // Every file of the database is reached through this one absolute
    // path, so the host's later chdir cannot point a flush or a
    // compaction at another directory's files.
    VYK_ASSIGN(const std::string path, absolute_path(given_path));
    auto db = std::make_shared<Database>();
    db->data_dir = std::make_shared<const std::string>(path);
    VYK_TRY(create_directories(join_path(path, "wos")));
    Status opened = open_files(db, path, run_sql);
    if (!opened) {
        // Damage needs a person, who learns here which file and where.
        if (is_damage_refusal(opened.error()) && !is_open_elsewhere(opened.error()))
            write_stderr_line(single_line("vyk: cannot open database " + path + ": " + opened.error().display()));
        return fail(std::move(opened).error());
    }
    return db;
}

Result<std::shared_ptr<Database>> open_in_memory() {
    VYK_ASSIGN(std::string scratch, reserve_scratch_path());

    auto db = std::make_shared<Database>();
    db->data_dir = std::make_shared<const std::string>(std::move(scratch));
    db->index_registry = std::make_shared<IndexRegistry>();

    VYK_TRY(start_background_worker(*db));
    build_common_members(*db);
    VYK_ASSIGN(db->parallel_engine, new_parallel_engine(db->config));
    return db;
}

}  // namespace vyk
