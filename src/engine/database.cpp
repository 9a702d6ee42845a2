/*
 * Defines the Database destructor and its store selection. The destructor releases each member in
 * the fixed order of the VYK_RELEASE list, using the release overload that matches the member's
 * type. The overloads reset pointers and optionals, empty sharded maps, assign a default value
 * under the write lock or clear the rule list. The name of each member is passed to
 * release_observer when one is set. select_wos_for_table chooses between the primary and secondary
 * write-optimized store using wos_routing.
 */
#include "engine/database.hpp"

namespace vyk {

namespace {

template <class T>
void release(std::shared_ptr<T>& member) { member.reset(); }
template <class T>
void release(std::optional<T>& member) { member.reset(); }
// take_all empties the map; whatever it returns is discarded.
template <class T>
void release(ShardedMap<T>& member) { member.take_all(); }
// Replaces the guarded value with a default-built one under the write lock, so the old contents
// are destroyed while the lock is held.
template <class T>
void release(RwLocked<T>& member) { member.write([](T& value) { value = T{}; }); }
void release(VersionStore& member) { member = {}; }
void release(WosBackend& member) { member = {}; }
void release(OptimizerRules& member) { member.clear(); }
// The config is left as it is.
void release(EngineConfig&) {}  // held inline, owns nothing

}  // namespace

Database::~Database() {
// #member stringizes the argument, so the observer receives names such as "version_store".
#define VYK_RELEASE(member)                        \
    release(member);                               \
    if (release_observer) release_observer(#member)

    // The calls follow the numbered order in database.hpp; afterwards C++ still destroys each
    // member, now holding its released value.
    VYK_RELEASE(view_refresher);
    VYK_RELEASE(version_store);
    VYK_RELEASE(primary_wos);
    VYK_RELEASE(secondary_wos);
    VYK_RELEASE(data_dir);
    VYK_RELEASE(wos_routing);
    VYK_RELEASE(shadow_schemas);
    VYK_RELEASE(table_batches);
    VYK_RELEASE(table_schemas);
    VYK_RELEASE(index_registry);
    VYK_RELEASE(row_counters);
    VYK_RELEASE(optimizer_rules);
    VYK_RELEASE(wal);
    VYK_RELEASE(encrypted_wal);
    VYK_RELEASE(tx_manager);
    VYK_RELEASE(columnar_cache);
    VYK_RELEASE(operator_memory);
    VYK_RELEASE(index_tx);
    VYK_RELEASE(index_definitions);
    VYK_RELEASE(map_group);
    VYK_RELEASE(entry_list);
    VYK_RELEASE(triggers);
    VYK_RELEASE(procedures);
    VYK_RELEASE(scheduler);
    VYK_RELEASE(parallel_engine);
    VYK_RELEASE(views);
    VYK_RELEASE(materialized_views);
    VYK_RELEASE(partition_specs);
    VYK_RELEASE(partition_write_stats);
    VYK_RELEASE(aux_map_1);
    VYK_RELEASE(aux_map_2);
    VYK_RELEASE(aux_map_3);
    VYK_RELEASE(partition_first_write);
    VYK_RELEASE(aux_flag_1);
    VYK_RELEASE(aux_flag_2);
    VYK_RELEASE(config);
    VYK_RELEASE(access_history);
    VYK_RELEASE(replication_master);
    VYK_RELEASE(node_ring);
    VYK_RELEASE(node_ring_2);
    VYK_RELEASE(metrics);
    VYK_RELEASE(slot_table);
    VYK_RELEASE(table_policies);
    VYK_RELEASE(library_threads);
#undef VYK_RELEASE
}

const WosBackend& Database::select_wos_for_table(std::string_view table) const {
    // Without a secondary store, every table uses the primary one and wos_routing is not
    // consulted.
    if (!secondary_wos) return primary_wos;
    // The default is true: only a routing entry of false keeps a table on the primary store.
    bool to_secondary = true;
    wos_routing.read(table, [&](bool flag) { to_secondary = flag; });
    return to_secondary ? *secondary_wos : primary_wos;
}

}  // namespace vyk
