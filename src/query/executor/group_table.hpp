// Grouping of rows by key columns: one group id per row, ids numbered in
// order of each group's first row.
//
// Rows are bucketed by their key hash (hash_key_columns, seed 0) in an
// open-addressing table of chains: a slot holds the first group of one key
// hash, and groups sharing that hash follow in creation order. A row joins
// the first group of its hash whose representative (first row) has equal
// keys (KeyEquality: NULL equals NULL, NaN equals nothing) and starts a new
// group otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

struct Grouping {
    std::vector<uint32_t> group_ids;        // per row
    std::vector<uint32_t> representatives;  // per group: its first row
};

// `keys` are the key columns, each `rows` long.
Result<Grouping> assign_groups(const std::vector<columnar::ArrayRef>& keys, size_t rows);

}  // namespace vyk::sql
