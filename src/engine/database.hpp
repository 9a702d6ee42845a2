// Database: one open database. It owns every store, catalogue map, channel
// sender, worker handle and setting as members fixed at construction:
// operations change what the members hold, never the members themselves.
//
// A Database lives in a std::shared_ptr; the C handle holds the one lasting
// strong reference and threads that must not keep it alive hold weak ones.
// There is no database-wide lock: each member carries its own protection.
//
// Shut-down is the destructor. It releases the members one by one in the
// order numbered beside them below (C++ alone would reverse the declaration
// order); nothing is flushed, synced or written. First the view refresher of a file-based
// database is stopped and joined. Along that order: releasing `index_tx`
// disconnects the background worker's channel, so the worker applies what is
// queued and ends; releasing `scheduler` stops and joins a scheduler thread;
// releasing `parallel_engine` ends and joins the pool's threads. Last,
// `library_threads` lets go of the process-wide threads: when no other
// database holds them, they are stopped and joined (library_threads.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/schedule_executor.hpp"
#include "automation/view_refresher.hpp"
#include "automation/view_registry.hpp"
#include "engine/engine_config.hpp"
#include "engine/later_member_types.hpp"
#include "engine/metrics.hpp"
#include "engine/parallel_engine.hpp"
#include "engine/table_locks.hpp"
#include "transaction/tx_manager.hpp"
#include "index/background_worker.hpp"
#include "index/index_registry.hpp"
#include "sharding/node_ring.hpp"
#include "query/executor/access_history.hpp"
#include "query/optimizer/rule_list.hpp"
#include "storage/columnar_cache.hpp"
#include "storage/partition.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "util/library_threads.hpp"
#include "util/rw_locked.hpp"
#include "util/sharded_map.hpp"
#include "util/striped_shared_mutex.hpp"
#include "wal/wal_mode.hpp"

namespace vyk {

template <class V>
using TextMap = std::unordered_map<std::string, V>;

// Every insert asks whether its table is partitioned: the lock is striped,
// so that writers on different threads do not all write one lock word.
using PartitionSpecs = RwLocked<TextMap<std::shared_ptr<const PartitionSpec>>, StripedSharedMutex>;

struct IndexDefinition {
    std::string table;
    std::string column;
};

// Entries no operation uses: a shared group of three maps and a map from
// text keys to shared objects.
struct MapGroup {
    std::shared_ptr<std::array<ShardedMap<std::string>, 3>> group =
        std::make_shared<std::array<ShardedMap<std::string>, 3>>();
    ShardedMap<std::shared_ptr<const std::string>> objects;
};

// 1024 slots of 64 bits with the index mask 1023; no operation uses them.
struct SlotTable {
    static constexpr size_t kSlots = 1024;
    std::array<std::atomic<uint64_t>, kSlots> slots{};
    uint64_t mask = kSlots - 1;
};

// Per table, the read-optimized files of its tiers; the TierPruning rule
// shares the map. Nothing fills it yet.
struct TablePolicies {
    std::shared_ptr<TablePolicyMap> map = std::make_shared<TablePolicyMap>();
};

class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // The store that serves `table`: `primary_wos` unless the database has a
    // secondary store, which then serves every table that `wos_routing` does
    // not send to the primary one.
    const WosBackend& select_wos_for_table(std::string_view table) const;

    // Members in release order (the number beside each; see the file comment).
    std::optional<ViewRefresher> view_refresher;                                 // 0
    VersionStore version_store;                                                  // 1
    WosBackend primary_wos;                                                      // 2
    std::optional<WosBackend> secondary_wos;                                     // 3
    std::shared_ptr<const std::string> data_dir;                                 // 4
    ShardedMap<bool> wos_routing;                                                // 5
    std::shared_ptr<RwLocked<TextMap<columnar::SchemaRef>>> shadow_schemas;      // 6
    RwLocked<TextMap<std::vector<columnar::RecordBatchRef>>> table_batches;      // 7
    std::shared_ptr<RwLocked<TextMap<columnar::SchemaRef>>> table_schemas;       // 8
    std::shared_ptr<IndexRegistry> index_registry;                               // 9
    // Row ids are taken under the shard's write lock, which makes the plain
    // counter safe.
    std::shared_ptr<ShardedMap<uint64_t>> row_counters;                          // 10
    OptimizerRules optimizer_rules;                                              // 11
    std::shared_ptr<WalFile> wal;                                                // 12
    std::shared_ptr<EncryptedWalFile> encrypted_wal;                             // 13
    std::shared_ptr<TxManager> tx_manager;                                       // 14
    std::shared_ptr<ColumnarCache> columnar_cache;                               // 15
    std::optional<Sender<IndexTask>> index_tx;                                   // 17
    RwLocked<TextMap<IndexDefinition>> index_definitions;                        // 18
    std::shared_ptr<RwLocked<ScheduleExecutor>> scheduler;                       // 23
    std::shared_ptr<ParallelEngine> parallel_engine;                             // 24
    ViewMap views;                                                               // 25
    std::shared_ptr<MaterializedViewRegistry> materialized_views;                // 26
    std::shared_ptr<PartitionSpecs> partition_specs;  // 27
    std::shared_ptr<ShardedMap<PartitionWriteStats>> partition_write_stats;   // 28
    EngineConfig config;                                                         // 35
    std::shared_ptr<RwLocked<AccessHistory>> access_history;                     // 36
    std::shared_ptr<ReplicationMaster> replication_master;                       // 37
    std::shared_ptr<const NodeRing> node_ring;                                   // 38
    std::shared_ptr<const NodeRing> node_ring_2;                                 // 39
    std::shared_ptr<Metrics> metrics;                                            // 40
    std::shared_ptr<TablePolicies> table_policies;                               // 42
    std::optional<LibraryThreadsHold> library_threads;                           // 43

    // Members that the database's defined shape has but no operation reads:
    // filled or kept, never consulted. They stay for that shape, apart from
    // the live ones above, and are released in their place of the order.
    std::shared_ptr<const OperatorMemory> operator_memory;                       // 16
    std::shared_ptr<MapGroup> map_group;                                         // 19
    RwLocked<std::vector<std::shared_ptr<const std::string>>> entry_list;        // 20
    std::shared_ptr<RwLocked<std::vector<std::shared_ptr<const Trigger>>>> triggers;  // 21
    std::shared_ptr<RwLocked<TextMap<std::shared_ptr<const StoredProcedure>>>> procedures;  // 22
    std::shared_ptr<ShardedMap<std::string>> aux_map_1;                          // 29
    std::shared_ptr<ShardedMap<std::string>> aux_map_2;                          // 30
    std::shared_ptr<ShardedMap<std::string>> aux_map_3;                          // 31
    std::shared_ptr<ShardedMap<uint64_t>> partition_first_write;                 // 32
    std::shared_ptr<std::atomic<bool>> aux_flag_1;                               // 33
    std::shared_ptr<std::atomic<bool>> aux_flag_2;                               // 34
    std::shared_ptr<SlotTable> slot_table;                                       // 41

    // Outside the release order: they hold no resources.
    WalMode wal_mode = WalMode::NoFsync;
    RwLocked<std::shared_ptr<const EncryptionConfig>> encryption;
    TableLocks table_locks;

    // Called with each member's name right after the destructor releases it;
    // lets tests watch the shut-down order.
    std::function<void(std::string_view member)> release_observer;
};

}  // namespace vyk
