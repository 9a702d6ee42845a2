/*
 * Builds consistent-hash rings: virtual_node_count decides how many ring entries each node gets,
 * build_ring_of hashes each virtual-node label into the map, and ring_lookup finds the first entry
 * at or after a hash.
 */
#include "sharding/node_ring.hpp"

#include <cmath>
#include <limits>

#include "util/hashing.hpp"

namespace vyk {

uint64_t virtual_node_count(double weight, uint64_t virtual_node_factor) {
    // The NaN test comes first because std::max(NaN, 0.1) returns its first argument, NaN; every
    // other weight is raised to at least 0.1.
    const double effective = std::isnan(weight) ? 0.1 : std::max(weight, 0.1);
    const double count = effective * static_cast<double>(virtual_node_factor);
    // 2^64 as a double; anything at or above it saturates.
    if (count >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    // Truncation toward zero: weight 0.25 with factor 100 gives 25 virtual nodes.
    return static_cast<uint64_t>(count);
}

NodeRing build_ring_of(std::vector<RingNode> nodes, uint64_t virtual_node_factor) {
    NodeRing ring;
    ring.virtual_node_factor = virtual_node_factor;
    // Nodes are placed in vector order and insert_or_assign overwrites, so on a hash collision the
    // node placed later owns the entry.
    for (const RingNode& node : nodes) {
        const uint64_t count = virtual_node_count(node.weight, virtual_node_factor);
        const std::string prefix = "node:" + std::to_string(node.id) + "-vnode:";
        for (uint64_t i = 0; i < count; ++i)
            ring.ring.insert_or_assign(fnv1a_64(prefix + std::to_string(i)), node.id);
    }
    ring.nodes = std::move(nodes);
    return ring;
}

NodeRing build_node_ring() {
    std::vector<RingNode> nodes;
    for (uint64_t id = 0; id < 4; ++id)
        nodes.push_back({"127.0.0.1:" + std::to_string(5000 + id), id, 1.0});
    return build_ring_of(std::move(nodes), 100);
}

std::optional<uint64_t> ring_lookup(const std::map<uint64_t, uint64_t>& ring, uint64_t hash) {
    if (ring.empty()) return std::nullopt;
    auto it = ring.lower_bound(hash);
    // Past the largest hash the lookup wraps round to the smallest entry.
    if (it == ring.end()) it = ring.begin();
    return it->second;
}

}  // namespace vyk
