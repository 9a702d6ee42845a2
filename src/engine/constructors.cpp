#include "engine/constructors.hpp"

#include "util/temp_dir.hpp"

namespace vyk {

namespace {

// The members that both constructors build the same way, new and empty.
void build_common_members(Database& db) {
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
    db.partition_specs = std::make_shared<RwLocked<TextMap<std::shared_ptr<const PartitionSpec>>>>();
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

}  // namespace

Result<std::shared_ptr<Database>> open_in_memory() {
    VYK_ASSIGN(std::string scratch, reserve_scratch_path());

    auto db = std::make_shared<Database>();
    db->data_dir = std::make_shared<const std::string>(std::move(scratch));
    db->index_registry = std::make_shared<IndexRegistry>();

    // Should a later step fail, dropping `db` drops the sender, so the worker
    // drains its empty queue and ends.
    auto [sender, receiver] = new_index_channel();
    VYK_TRY(spawn_background_worker(std::move(receiver), db->index_registry));
    db->index_tx.emplace(std::move(sender));

    build_common_members(*db);
    VYK_ASSIGN(db->parallel_engine, new_parallel_engine(db->config));
    return db;
}

}  // namespace vyk
