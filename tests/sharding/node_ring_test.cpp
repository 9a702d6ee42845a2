/*
 * Checks the 64-bit FNV-1a hash against fixed values and the node ring built on it. The default
 * ring has four nodes on local ports 5000 to 5003, each with weight 1 and 100 virtual entries, and
 * building it twice gives the same map. Lookup takes the entry whose hash equals the given one,
 * wraps past the last entry to the first, and returns nullopt on an empty ring. A node's entry
 * count is its weight times the factor, with a floor for unusable weights and saturation for huge
 * ones.
 */
#include "sharding/node_ring.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "util/hashing.hpp"

namespace vyk {
namespace {

TEST(Fnv1aTest, KnownValues) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("node:2-vnode:17"), 0x97490fcd6a596678ULL);
}

// With 4 nodes and 100 entries per node the ring holds 400 hashes. The hash of "node:2-vnode:17"
// resolves to node 2.
TEST(NodeRingTest, DefaultRingShape) {
    const NodeRing ring = build_node_ring();
    ASSERT_EQ(ring.nodes.size(), 4u);
    for (uint64_t id = 0; id < 4; ++id) {
        EXPECT_EQ(ring.nodes[id].id, id);
        EXPECT_EQ(ring.nodes[id].address, "127.0.0.1:" + std::to_string(5000 + id));
        EXPECT_EQ(ring.nodes[id].weight, 1.0);
    }
    EXPECT_EQ(ring.virtual_node_factor, 100u);
    EXPECT_EQ(ring.ring.size(), 400u);
    EXPECT_EQ(ring.ring.at(fnv1a_64("node:2-vnode:17")), 2u);
    // A second build yields an equal map, so the placement depends only on the inputs.
    EXPECT_EQ(build_node_ring().ring, ring.ring);
}

TEST(NodeRingTest, FixedKeysChooseTheirNodes) {
    const NodeRing ring = build_node_ring();
    const std::pair<const char*, uint64_t> cases[] = {
        {"alice", 0}, {"bob", 0}, {"user:42", 1}, {"hello world", 2}, {"", 3}};
    for (const auto& [key, node] : cases)
        EXPECT_EQ(ring_lookup(ring.ring, fnv1a_64(key)), node) << key;
}

TEST(NodeRingTest, LookupBoundaries) {
    const NodeRing ring = build_node_ring();
    const auto [first_hash, first_node] = *ring.ring.begin();
    const auto [last_hash, last_node] = *ring.ring.rbegin();
    // Both 0 and UINT64_MAX resolve to the first entry's node, like any hash past the last entry.
    EXPECT_EQ(ring_lookup(ring.ring, last_hash + 1), first_node);  // wraps around
    EXPECT_EQ(ring_lookup(ring.ring, UINT64_MAX), first_node);
    EXPECT_EQ(ring_lookup(ring.ring, 0), first_node);
    EXPECT_EQ(ring_lookup(ring.ring, first_hash), first_node);
    EXPECT_EQ(ring_lookup(ring.ring, last_hash), last_node);
    EXPECT_EQ(ring_lookup({}, 42), std::nullopt);
}

// With factor 100, weight 2.5 gives 2.5 × 100 = 250 entries. Zero, negative and NaN weights all
// give 10. A product too large for uint64_t clamps to UINT64_MAX.
TEST(NodeRingTest, VirtualNodeCounts) {
    EXPECT_EQ(virtual_node_count(1.0, 100), 100u);
    EXPECT_EQ(virtual_node_count(0.0, 100), 10u);
    EXPECT_EQ(virtual_node_count(-3.0, 100), 10u);
    EXPECT_EQ(virtual_node_count(std::nan(""), 100), 10u);
    EXPECT_EQ(virtual_node_count(2.5, 100), 250u);
    EXPECT_EQ(virtual_node_count(1e300, 100), UINT64_MAX);
}

// The weight-0.0 node falls to the floor of 10 entries and the weight-2.5 node gets 250, so the
// ring holds 260 entries.
TEST(NodeRingTest, WeightsDecideTheEntries) {
    const NodeRing ring = build_ring_of({{"a", 1, 0.0}, {"b", 2, 2.5}}, 100);
    size_t first = 0, second = 0;
    for (const auto& [hash, node] : ring.ring) (node == 1 ? first : second) += 1;
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(second, 250u);
}

}  // namespace
}  // namespace vyk
