// The aggregate functions of the hash aggregate, each computed for every
// group in one typed pass over the input column in row order (so a float
// sum adds its group's values in row order). Totals of consecutive runs of
// rows (AggregateTotals) merge into the totals of all of them.
//
// A phase reads rows or partial states and writes final values or partial
// states: Single reads rows and writes values, Partial rows and states,
// Final states and values; merging spilled states reads and writes states.
// Partial states, one column per aggregate:
//   Count      Int64: rows counted (COUNT(*)) or non-null values
//   Sum        Float64: the sum, NULL when the group had no value
//   Avg        Struct {"sum": Float64, "count": Int64}, both non-null
//   Min, Max   Float64: the extreme, NULL when the group had no value
// Spilled states (a phase with `exact_states`) are the partial states except
// for SUM and AVG of integers, whose exact sum a Float64 would round: both
// keep Struct {"high": Int64, "low": Int64, "count": Int64}, all non-null,
// the sum being high * 2^64 + low (low read as unsigned), so that the spill
// path answers what the in-memory path answers.
// Values: Count Int64; the others Float64, NULL over no value (so SUM, MIN,
// MAX and AVG of no rows or only NULLs are NULL). Integer sums are kept
// exactly in 128 bits and rounded once to Float64; float sums start from
// -0.0 (Avg's state from +0.0); Min and Max of integers compare the
// integers, of floats follow the value order, where NaN is the largest value
// (MAX of a group holding a NaN is NaN, MIN is NaN only when all are).
#pragma once

#include <cstdint>
#include <vector>

#include "columnar/array.hpp"
#include "common/error.hpp"
#include "query/planner/enums.hpp"

namespace vyk::sql {

struct AggregatePhase {
    bool reads_states;
    bool writes_states;
    // States as spill files hold them: integer sums exact.
    bool exact_states = false;
};

AggregatePhase phase_of(AggregateMode mode);

// The type of an aggregate's output column in a phase; the operator-tree
// builder declares the aggregate's schema with it.
columnar::DataType aggregate_output_type(AggregateFunction func, AggregatePhase phase);
columnar::DataType aggregate_output_type(AggregateFunction func, AggregateMode mode);
// The same for an aggregate over a column of type `input`, whose type
// decides the spilled states of SUM and AVG.
columnar::DataType aggregate_output_type(AggregateFunction func, AggregatePhase phase, const columnar::DataType& input);

// The group of every row: `ids` per row, or every row in group 0 when
// `ids` is null (an aggregate without GROUP BY).
struct GroupIds {
    const uint32_t* ids;
    size_t count;
};

// The running totals of one aggregate per group, as a phase that reads rows
// keeps them: counts, integer sums exact in 128 bits, float sums from the
// phase's start value in row order, and extremes. Totals of consecutive runs
// of the rows merged in run order give what one pass over all the rows
// gives, except that a float sum adds up each run's own sum in turn.
class AggregateTotals {
public:
    // The totals of `input` (only its length for a COUNT(*), `counts_rows`);
    // a type the function does not take is an error. `phase` reads rows.
    static Result<AggregateTotals> of_rows(AggregateFunction func, bool counts_rows, const columnar::Array& input,
                                           GroupIds groups, AggregatePhase phase);

    // Totals of no rows in `groups` groups, for the same function, input
    // type and phase.
    AggregateTotals empty_like(size_t groups) const;
    // Folds group g of `other` (of the same function, input type and phase)
    // into group `into_group[g]`.
    void merge(const AggregateTotals& other, const uint32_t* into_group);
    // One value per group, or one state for a phase that writes states.
    Result<columnar::ArrayRef> finish() const;

private:
    AggregateTotals(AggregateFunction func, bool integers, double float_start, AggregatePhase phase, size_t groups);
    static AggregateTotals of_numbers(AggregateFunction func, const columnar::Array& input, GroupIds groups,
                                      double float_start, AggregatePhase phase);
    // The totals that exact spilled states of SUM or AVG hold.
    static AggregateTotals of_exact_states(AggregateFunction func, const columnar::Array& input, GroupIds groups,
                                           AggregatePhase phase);
    double sum_of(size_t group) const;

    AggregateFunction func_;
    bool integers_;  // the input holds Int32 or Int64 values
    double float_start_;
    bool writes_states_;
    bool exact_states_;
    std::vector<int64_t> counts_;     // rows (COUNT(*)) or values per group
    std::vector<__int128> exact_;     // Sum, Avg of integers
    std::vector<double> sums_;        // Sum, Avg of floats
    std::vector<int64_t> best_key_;   // Min, Max: the extreme's order key
    std::vector<double> best_value_;  // Min, Max: the extreme

    friend Result<columnar::ArrayRef> compute_aggregate(AggregateFunction, bool, const columnar::Array&, GroupIds,
                                                        AggregatePhase);
};

// One output value per group. `input` is the aggregated column; a COUNT(*)
// that reads rows (`counts_rows`) uses only its length `rows`.
Result<columnar::ArrayRef> compute_aggregate(AggregateFunction func, bool counts_rows, const columnar::Array& input,
                                             GroupIds groups, AggregatePhase phase);

}  // namespace vyk::sql
