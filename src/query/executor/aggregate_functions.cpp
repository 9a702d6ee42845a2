/*
 * Computes one aggregate per group in a single typed pass over a column, reading either rows or
 * partial or spilled states. Rows go through AggregateTotals::of_rows, which keeps per-group
 * counts, 128-bit integer sums, float sums and extremes. Totals of separate runs combine with
 * merge, and finish turns them into a value column or a state column. COUNT and AVG states are
 * folded directly by count_states and average_states; SUM, MIN and MAX states fold as plain values
 * through of_numbers. compute_aggregate picks the path from the phase and the input's type.
 */
#include "query/executor/aggregate_functions.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "columnar/builder.hpp"
#include "columnar/kernels/value_order.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Group lookups for for_each_value, one per case, so the per-row loop is instantiated twice and
// never tests whether ids is null.
struct AllInGroupZero {
    uint32_t operator()(size_t) const { return 0; }
};
struct GroupPerRow {
    const uint32_t* ids;
    uint32_t operator()(size_t i) const { return ids[i]; }
};

// Calls `visit(group, row)` for each non-null row, in row order.
template <class Visit>
void for_each_value(const Array& a, GroupIds groups, Visit&& visit) {
    auto run = [&](auto group_of) {
        size_t n = a.length();
        // With no nulls every row is visited without reading validity; a Null-typed column that
        // has nulls is all null and visits no row.
        if (a.null_count() == 0) {
            for (size_t i = 0; i < n; ++i) visit(group_of(i), i);
        } else if (a.type_id() != TypeId::Null) {
            for (size_t i = 0; i < n; ++i)
                if (a.is_valid(i)) visit(group_of(i), i);
        }
    };
    if (groups.ids) run(GroupPerRow{groups.ids});
    else run(AllInGroupZero{});
}

// A Float64 column with one entry per group, NULL wherever present[g] is 0.
ArrayRef float_column(const std::vector<double>& values, const std::vector<uint8_t>& present) {
    PrimitiveBuilder<double> out(TypeId::Float64, values.size());
    for (size_t g = 0; g < values.size(); ++g) present[g] ? out.append(values[g]) : out.append_null();
    return out.finish();
}

// An Int64 column with no validity buffer, so every entry is non-null; the values are copied into
// one buffer.
ArrayRef int64_column(const std::vector<int64_t>& values) {
    BufferBuilder buffer(values.size() * sizeof(int64_t));
    buffer.append(values.data(), values.size() * sizeof(int64_t));
    return Array::make(TypeId::Int64, values.size(), nullptr, {buffer.finish()});
}

// AVG's partial state: a sum and a count, both non-nullable.
DataType avg_state_type() {
    return DataType::struct_of({make_field("sum", TypeId::Float64, false), make_field("count", TypeId::Int64, false)});
}

// The spilled state of an integer SUM or AVG: the 128-bit sum split into a high and a low half,
// then the count.
DataType exact_state_type() {
    return DataType::struct_of({make_field("high", TypeId::Int64, false), make_field("low", TypeId::Int64, false),
                                make_field("count", TypeId::Int64, false)});
}

// SUM and AVG both keep a running sum.
bool sums(AggregateFunction func) { return func == AggregateFunction::Sum || func == AggregateFunction::Avg; }

bool is_integer(const DataType& type) { return type.id() == TypeId::Int32 || type.id() == TypeId::Int64; }

// Converts a Float64 count state to Int64: NaN gives 0, values at or beyond the Int64 range clamp
// to its ends, and any other value truncates toward zero, so 3.9 gives 3.
int64_t saturating_int64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool is_number(const Array& a) {
    return a.type_id() == TypeId::Int32 || a.type_id() == TypeId::Int64 || a.type_id() == TypeId::Float64;
}

// The message names a global aggregate when there are no group ids.
EngineError row_type_error(AggregateFunction func, const Array& input, GroupIds groups) {
    std::string name(debug_name(func));
    if (!groups.ids) return err::NotImplemented{"global aggregate " + name + " for " + input.type().name()};
    return err::NotImplemented{"aggregate " + name + " for type " + input.type().name()};
}

// A malformed state column is an execution error of the final hash aggregate.
EngineError state_type_error(std::string message) {
    return err::SqlExecution{std::move(message), "HashAggregate Final"};
}

// AVG's output from each group's sum and count: the mean, NULL over no
// value, or the {sum, count} state.
Result<ArrayRef> average_column(const std::vector<double>& sums, const std::vector<int64_t>& counts, bool writes_states) {
    // States keep every sum non-null, even for a group whose count is 0.
    size_t groups = sums.size();
    if (writes_states)
        return make_struct_array(avg_state_type(), {float_column(sums, std::vector<uint8_t>(groups, 1)), int64_column(counts)});
    std::vector<double> means(groups);
    std::vector<uint8_t> present(groups);
    // For example, sum 7.0 over count 2 gives 3.5, while count 0 gives NULL.
    for (size_t g = 0; g < groups; ++g) {
        present[g] = counts[g] > 0;
        if (present[g]) means[g] = sums[g] / static_cast<double>(counts[g]);
    }
    return float_column(means, present);
}

// Order keys compare as the values do: integers by themselves, doubles by their key in the value
// order.
int64_t order_key(int32_t v) { return v; }
int64_t order_key(int64_t v) { return v; }
int64_t order_key(double v) { return total_order_key(v); }

// Each group's least (kMin) or greatest value in the value order: its order
// key and its value, the first of equal ones; counts the values.
template <bool kMin, class T>
void keep_extremes(const Array& input, GroupIds groups, const T* v, int64_t* counts, int64_t* keys, double* values) {
    for_each_value(input, groups, [&](uint32_t g, size_t i) {
        int64_t key = order_key(v[i]);
        // A count whose old value is 0 marks the group's first value, which is taken whatever its
        // key. Later values replace it only when strictly smaller (or larger), so the first of
        // equal values stays. The value is stored as a double, while the key keeps the integer's
        // exact order.
        if (!counts[g]++ || (kMin ? key < keys[g] : key > keys[g])) {
            keys[g] = key;
            values[g] = static_cast<double>(v[i]);
        }
    });
}

// Each group's sum of its values in row order; counts the values.
template <class T, class Sum>
void add_values(const Array& input, GroupIds groups, const T* v, int64_t* counts, Sum* sums) {
    for_each_value(input, groups, [&](uint32_t g, size_t i) {
        // Sum is __int128 for integer input and double for float input, so integers add without
        // rounding.
        sums[g] += v[i];
        ++counts[g];
    });
}

// Folds COUNT states by adding the counts of each group.
Result<ArrayRef> count_states(const Array& input, GroupIds groups) {
    std::vector<int64_t> counts(groups.count, 0);
    if (input.type_id() == TypeId::Int64) {
        const int64_t* v = input.values<int64_t>();
        // An overflowing sum sticks at the Int64 maximum.
        for_each_value(input, groups, [&](uint32_t g, size_t i) {
            if (__builtin_add_overflow(counts[g], v[i], &counts[g])) counts[g] = std::numeric_limits<int64_t>::max();
        });
    } else if (input.type_id() == TypeId::Float64) {
        const double* v = input.values<double>();
        // Float64 count states go through saturating_int64 before they are added.
        for_each_value(input, groups, [&](uint32_t g, size_t i) { counts[g] += saturating_int64(v[i]); });
    } else {
        return fail(state_type_error("Expected Int64Array for Final Count"));
    }
    return int64_column(counts);
}

Result<ArrayRef> average_states(const Array& input, GroupIds groups, bool writes_states) {
    // Checks the shape first: a struct with a Float64 sum child and an Int64 count child. Any
    // other input is rejected before any child is read.
    const auto& kids = input.children();
    if (input.type_id() != TypeId::Struct || kids.size() != 2 || kids[0]->type_id() != TypeId::Float64 ||
        kids[1]->type_id() != TypeId::Int64)
        return fail(state_type_error("Expected StructArray for Final AVG"));
    std::vector<double> sums(groups.count, 0.0);
    std::vector<int64_t> counts(groups.count, 0);
    const double* kid_sums = kids[0]->values<double>();
    const int64_t* kid_counts = kids[1]->values<int64_t>();
    // A null state row is skipped; both children are indexed by the struct's row.
    for_each_value(input, groups, [&](uint32_t g, size_t i) {
        sums[g] += kid_sums[i];
        counts[g] += kid_counts[i];
    });
    return average_column(sums, counts, writes_states);
}

}  // namespace

// Sizes only the vectors the function uses; the others stay empty, and merge tests that emptiness
// to know what to fold. counts_ always gets one zeroed entry per group.
AggregateTotals::AggregateTotals(AggregateFunction func, bool integers, double float_start, AggregatePhase phase,
                                 size_t groups)
    : func_(func),
      integers_(integers),
      float_start_(float_start),
      writes_states_(phase.writes_states),
      exact_states_(phase.exact_states),
      counts_(groups, 0) {
    bool extremes = func == AggregateFunction::Min || func == AggregateFunction::Max;
    if (sums(func) && integers) exact_.assign(groups, 0);
    if (sums(func) && !integers) sums_.assign(groups, float_start);
    if (extremes) best_key_.assign(groups, 0);
    if (extremes) best_value_.assign(groups, 0.0);
}

AggregateTotals AggregateTotals::of_numbers(AggregateFunction func, const Array& input, GroupIds groups,
                                            double float_start, AggregatePhase phase) {
    // Any input that is not Float64 counts as integers; of_rows and compute_aggregate only pass
    // Int32, Int64 or Float64 here.
    AggregateTotals out(func, input.type_id() != TypeId::Float64, float_start, phase, groups.count);
    int64_t* counts = out.counts_.data();
    // A generic lambda instantiated per element type. MIN and MAX are tested first so that integer
    // extremes use keep_extremes, and if constexpr keeps the double path from touching exact_.
    auto numbers = [&]<class T>() {
        const T* v = input.values<T>();
        if (func == AggregateFunction::Min)
            keep_extremes<true>(input, groups, v, counts, out.best_key_.data(), out.best_value_.data());
        else if (func == AggregateFunction::Max)
            keep_extremes<false>(input, groups, v, counts, out.best_key_.data(), out.best_value_.data());
        else if constexpr (std::is_integral_v<T>)
            add_values(input, groups, v, counts, out.exact_.data());
        else
            add_values(input, groups, v, counts, out.sums_.data());
    };
    // Any type other than Int32 and Int64 is read as double.
    switch (input.type_id()) {
        case TypeId::Int32: numbers.template operator()<int32_t>(); break;
        case TypeId::Int64: numbers.template operator()<int64_t>(); break;
        default: numbers.template operator()<double>(); break;
    }
    return out;
}

Result<AggregateTotals> AggregateTotals::of_rows(AggregateFunction func, bool counts_rows, const Array& input,
                                                 GroupIds groups, AggregatePhase phase) {
    if (func == AggregateFunction::Count) {
        AggregateTotals out(func, false, 0.0, phase, groups.count);
        // COUNT(*) without groups takes the length directly; with groups it counts every row,
        // nulls included. COUNT of a column counts only its non-null values. When ids is null,
        // groups.count must be at least 1.
        if (counts_rows && !groups.ids) out.counts_[0] = static_cast<int64_t>(input.length());
        else if (counts_rows) for (size_t i = 0; i < input.length(); ++i) ++out.counts_[groups.ids[i]];
        else for_each_value(input, groups, [&](uint32_t g, size_t) { ++out.counts_[g]; });
        return out;
    }
    if (!is_number(input)) return fail(row_type_error(func, input, groups));
    // An AVG state's sum starts from +0.0, every other float sum from -0.0.
    double float_start = func == AggregateFunction::Avg && phase.writes_states ? 0.0 : -0.0;
    // -0.0 is the identity of IEEE addition: a sum of only -0.0 values stays -0.0, whereas
    // starting from +0.0 would give +0.0.
    return of_numbers(func, input, groups, float_start, phase);
}

AggregateTotals AggregateTotals::of_exact_states(AggregateFunction func, const Array& input, GroupIds groups,
                                                 AggregatePhase phase) {
    AggregateTotals out(func, true, 0.0, phase, groups.count);
    // The children are in the order of exact_state_type: high, low, count.
    const int64_t* high = input.child(0)->values<int64_t>();
    const int64_t* low = input.child(1)->values<int64_t>();
    const int64_t* count = input.child(2)->values<int64_t>();
    for_each_value(input, groups, [&](uint32_t g, size_t i) {
        // Rebuilds the 128-bit sum as high * 2^64 + low, with low taken unsigned. For example,
        // high -1 and low -1 (2^64 - 1 unsigned) give -1.
        out.exact_[g] += static_cast<__int128>(high[i]) * (static_cast<__int128>(1) << 64) + static_cast<uint64_t>(low[i]);
        out.counts_[g] += count[i];
    });
    return out;
}

AggregateTotals AggregateTotals::empty_like(size_t groups) const {
    // The new totals hold row data, so the phase reads rows; it keeps this one's state-writing
    // flags.
    return AggregateTotals(func_, integers_, float_start_, {false, writes_states_, exact_states_}, groups);
}

void AggregateTotals::merge(const AggregateTotals& other, const uint32_t* into_group) {
    bool want_min = func_ == AggregateFunction::Min;
    for (size_t g = 0; g < other.counts_.size(); ++g) {
        // Groups of other that have no values are skipped, so their zeroed extremes never take
        // part.
        if (!other.counts_[g]) continue;
        uint32_t to = into_group[g];
        // This is read before counts_ grows: when the target group has no value yet, other's
        // extreme is taken whatever its key.
        bool first = !counts_[to];
        counts_[to] += other.counts_[g];
        if (!exact_.empty()) exact_[to] += other.exact_[g];
        if (!sums_.empty()) sums_[to] += other.sums_[g];
        if (!best_key_.empty()) {
            int64_t key = other.best_key_[g];
            // The strict comparison keeps the target's extreme on ties, so with runs merged in
            // order the earlier run's value wins.
            if (first || (want_min ? key < best_key_[to] : key > best_key_[to])) {
                best_key_[to] = key;
                best_value_[to] = other.best_value_[g];
            }
        }
    }
}

// An integer group with no values reports float_start_ (for example +0.0 in an AVG state) rather
// than the 0 held in exact_. Any other integer sum is rounded once to double here.
double AggregateTotals::sum_of(size_t group) const {
    if (!integers_) return sums_[group];
    return counts_[group] ? static_cast<double>(exact_[group]) : float_start_;
}

Result<ArrayRef> AggregateTotals::finish() const {
    size_t groups = counts_.size();
    // Only an integer SUM or AVG that writes spilled states keeps the exact 128-bit sum; every
    // other case rounds to double.
    if (exact_states_ && writes_states_ && integers_ && sums(func_)) {
        std::vector<int64_t> high(groups), low(groups);
        for (size_t g = 0; g < groups; ++g) {
            // The arithmetic shift gives the signed high half; the low 64 bits pass through uint64
            // so the cast keeps their bit pattern.
            high[g] = static_cast<int64_t>(exact_[g] >> 64);
            low[g] = static_cast<int64_t>(static_cast<uint64_t>(exact_[g]));
        }
        return make_struct_array(exact_state_type(), {int64_column(high), int64_column(low), int64_column(counts_)});
    }
    std::vector<uint8_t> present(groups);
    for (size_t g = 0; g < groups; ++g) present[g] = counts_[g] > 0;
    std::vector<double> values(groups);
    switch (func_) {
        // COUNT is never NULL: a group with no rows counts 0.
        case AggregateFunction::Count: return int64_column(counts_);
        case AggregateFunction::Avg:
            for (size_t g = 0; g < groups; ++g) values[g] = sum_of(g);
            // AVG needs counts_ as well, both to divide and to write the {sum, count} state.
            return average_column(values, counts_, writes_states_);
        case AggregateFunction::Sum:
            for (size_t g = 0; g < groups; ++g) values[g] = sum_of(g);
            break;
        case AggregateFunction::Min:
        case AggregateFunction::Max:
            // Groups without values keep 0.0 in values but are written as NULL.
            for (size_t g = 0; g < groups; ++g)
                if (present[g]) values[g] = best_value_[g];
            break;
    }
    return float_column(values, present);
}

// Maps each mode to {reads_states, writes_states}, with exact_states left false; the final return
// covers values outside the enum.
AggregatePhase phase_of(AggregateMode mode) {
    switch (mode) {
        case AggregateMode::Single: return {false, false};
        case AggregateMode::Partial: return {false, true};
        case AggregateMode::Final: return {true, false};
    }
    return {false, false};
}

DataType aggregate_output_type(AggregateFunction func, AggregatePhase phase) {
    switch (func) {
        case AggregateFunction::Count: return TypeId::Int64;
        case AggregateFunction::Avg: return phase.writes_states ? avg_state_type() : DataType(TypeId::Float64);
        default: return TypeId::Float64;
    }
}

DataType aggregate_output_type(AggregateFunction func, AggregateMode mode) {
    return aggregate_output_type(func, phase_of(mode));
}

DataType aggregate_output_type(AggregateFunction func, AggregatePhase phase, const DataType& input) {
    // Whether the sum is exact depends on what is read: spilled states by being exactly
    // exact_state_type, rows by being Int32 or Int64.
    const bool exact = phase.reads_states ? input == exact_state_type() : is_integer(input);
    if (phase.exact_states && phase.writes_states && sums(func) && exact) return exact_state_type();
    return aggregate_output_type(func, phase);
}

Result<ArrayRef> compute_aggregate(AggregateFunction func, bool counts_rows, const Array& input, GroupIds groups,
                                   AggregatePhase phase) {
    // Every row-reading phase goes through AggregateTotals.
    if (!phase.reads_states) {
        VYK_ASSIGN(auto totals, AggregateTotals::of_rows(func, counts_rows, input, groups, phase));
        return totals.finish();
    }
    // Exact spilled states of SUM or AVG are turned back into 128-bit totals, so a spilled integer
    // SUM or AVG gives what the in-memory path gives.
    if (sums(func) && input.type() == exact_state_type()) return AggregateTotals::of_exact_states(func, input, groups, phase).finish();
    switch (func) {
        case AggregateFunction::Count: return count_states(input, groups);
        case AggregateFunction::Avg: return average_states(input, groups, phase.writes_states);
        case AggregateFunction::Sum:
            // Int64 SUM states are accepted too; of_numbers then sums them exactly.
            if (input.type_id() != TypeId::Float64 && input.type_id() != TypeId::Int64)
                return fail(state_type_error("Expected Float64Array for Final Sum/Count"));
            break;
        case AggregateFunction::Min:
        case AggregateFunction::Max:
            if (input.type_id() != TypeId::Float64) return fail(state_type_error("Expected Float64Array for Final Min/Max"));
            break;
    }
    // Sum, Min and Max states fold as their values do; a sum of states
    // starts from +0.0.
    return AggregateTotals::of_numbers(func, input, groups, 0.0, phase).finish();
}

}  // namespace vyk::sql
