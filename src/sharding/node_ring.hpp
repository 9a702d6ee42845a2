// NodeRing: a consistent-hash ring over a fixed set of nodes.
//
// It reaches no node (the database is single-node); it only names shard child
// tables "{table}__shard_{id}". Each node contributes max(weight, 0.1) * 100
// virtual nodes; virtual node i of node n is the text "node:{n}-vnode:{i}",
// placed on the ring at its 64-bit FNV-1a hash. A hash shared by two virtual
// nodes belongs to the later one. A ring never changes after it is built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyk {

struct RingNode {
    std::string address;  // stored only
    uint64_t id = 0;
    double weight = 1.0;
};

struct NodeRing {
    std::vector<RingNode> nodes;  // in id order
    std::map<uint64_t, uint64_t> ring;  // hash -> node id
    uint64_t virtual_node_factor = 100;
};

// Four nodes, ids 0 to 3, addresses "127.0.0.1:5000" to "127.0.0.1:5003",
// weight 1.0 each: 400 ring entries unless hashes collide.
NodeRing build_node_ring();

// Places `nodes` on a ring with the given virtual-node factor.
NodeRing build_ring_of(std::vector<RingNode> nodes, uint64_t virtual_node_factor);

// The number of virtual nodes of a node of this weight (a NaN weight counts
// as 0.1; a product beyond 2^64 gives the largest value).
uint64_t virtual_node_count(double weight, uint64_t virtual_node_factor);

// The node of the first entry whose hash is at least `hash`, wrapping to the
// first entry; nothing only for an empty ring.
std::optional<uint64_t> ring_lookup(const std::map<uint64_t, uint64_t>& ring, uint64_t hash);

}  // namespace vyk
