// The aggregate functions of the hash aggregate, each computed for every
// group in one typed pass over the input column in row order (so a float
// sum adds its group's values in row order).
//
// A phase reads rows or partial states and writes final values or partial
// states: Single reads rows and writes values, Partial rows and states,
// Final states and values; merging spilled states reads and writes states.
// Partial states, one column per aggregate:
//   Count      Int64: rows counted (COUNT(*)) or non-null values
//   Sum        Float64: the sum, NULL when the group had no value
//   Avg        Struct {"sum": Float64, "count": Int64}, both non-null
//   Min, Max   Float64: the extreme, NULL when the group had no value
// Values: Count Int64; the others Float64, NULL over no value (so SUM, MIN,
// MAX and AVG of no rows or only NULLs are NULL). Integer sums are kept
// exactly in 128 bits and rounded once to Float64; float sums start from
// -0.0 (Avg's state from +0.0); Min and Max of integers compare the
// integers, of floats follow the value order, where NaN is the largest value
// (MAX of a group holding a NaN is NaN, MIN is NaN only when all are).
#pragma once

#include <cstdint>

#include "columnar/array.hpp"
#include "common/error.hpp"
#include "sql/planner/enums.hpp"

namespace vyk::sql {

struct AggregatePhase {
    bool reads_states;
    bool writes_states;
};

AggregatePhase phase_of(AggregateMode mode);
inline constexpr AggregatePhase kMergeStates{true, true};

// The type of an aggregate's output column in a phase; the operator-tree
// builder declares the aggregate's schema with it.
columnar::DataType aggregate_output_type(AggregateFunction func, AggregatePhase phase);
columnar::DataType aggregate_output_type(AggregateFunction func, AggregateMode mode);

// The group of every row: `ids` per row, or every row in group 0 when
// `ids` is null (an aggregate without GROUP BY).
struct GroupIds {
    const uint32_t* ids;
    size_t count;
};

// One output value per group. `input` is the aggregated column; a COUNT(*)
// that reads rows (`counts_rows`) uses only its length `rows`.
Result<columnar::ArrayRef> compute_aggregate(AggregateFunction func, bool counts_rows, const columnar::Array& input,
                                             GroupIds groups, AggregatePhase phase);

}  // namespace vyk::sql
