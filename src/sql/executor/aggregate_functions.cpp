/*
 * Computes one aggregate per group over one input column, writing an array with one entry per
 * group. GroupIds either carries a group id per row or none, in which case all rows are group 0;
 * for_each_value is the shared loop that visits the non-null rows with their group. A phase says
 * whether the input holds raw rows or partial states and whether the output is final values or
 * states: Single reads rows and writes values, Partial reads rows and writes states, and Final
 * reads states and writes values. compute_aggregate picks the function, and aggregate_output_type
 * gives the type each function and phase produces.
 */
#include "sql/executor/aggregate_functions.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "columnar/builder.hpp"
#include "columnar/kernels/value_order.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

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
    // When the column has no nulls the validity test is skipped; a column of type Null that
    // reports nulls visits no rows at all.
    auto run = [&](auto group_of) {
        size_t n = a.length();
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

// A group whose `present` flag is 0 becomes null in the result.
ArrayRef float_column(const std::vector<double>& values, const std::vector<uint8_t>& present) {
    PrimitiveBuilder<double> out(TypeId::Float64, values.size());
    for (size_t g = 0; g < values.size(); ++g) present[g] ? out.append(values[g]) : out.append_null();
    return out.finish();
}

ArrayRef int64_column(const std::vector<int64_t>& values) {
    BufferBuilder buffer(values.size() * sizeof(int64_t));
    buffer.append(values.data(), values.size() * sizeof(int64_t));
    // No validity buffer is passed, so every group is non-null and a group that saw no rows reads
    // 0.
    return Array::make(TypeId::Int64, values.size(), nullptr, {buffer.finish()});
}

DataType avg_state_type() {
    return DataType::struct_of({make_field("sum", TypeId::Float64, false), make_field("count", TypeId::Int64, false)});
}

// NaN becomes 0 and anything at or beyond 2^63 in magnitude saturates; otherwise the value
// truncates toward zero, so 1e19 gives the int64 maximum and -2.5 gives -2.
int64_t saturating_int64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Sum and count of each group's values, as Avg and Sum keep them.
struct SumCount {
    std::vector<double> sums;
    std::vector<int64_t> counts;
};

bool is_number(const Array& a) {
    return a.type_id() == TypeId::Int32 || a.type_id() == TypeId::Int64 || a.type_id() == TypeId::Float64;
}

// Integer values summed exactly, floats from `float_start` in row order;
// `a` is a number column.
SumCount sum_values(const Array& a, GroupIds groups, double float_start) {
    // Groups without values keep `float_start` but are later made null by their zero count. A -0.0
    // start keeps a sum of only -0.0 values at -0.0, since -0.0 + -0.0 is -0.0 while +0.0 + -0.0
    // is +0.0. A non-number column falls to the default case and leaves every count at 0.
    SumCount out{std::vector<double>(groups.count, float_start), std::vector<int64_t>(groups.count, 0)};
    auto integers = [&]<class T>() {
        // Integers add up in 128 bits, so two int64 maximums do not wrap; the exact total is
        // rounded to double once, and only for groups that saw a value.
        std::vector<__int128> exact(groups.count, 0);
        const T* v = a.values<T>();
        for_each_value(a, groups, [&](uint32_t g, size_t i) {
            exact[g] += v[i];
            ++out.counts[g];
        });
        for (size_t g = 0; g < groups.count; ++g)
            if (out.counts[g]) out.sums[g] = static_cast<double>(exact[g]);
    };
    switch (a.type_id()) {
        case TypeId::Int32: integers.template operator()<int32_t>(); break;
        case TypeId::Int64: integers.template operator()<int64_t>(); break;
        case TypeId::Float64: {
            const double* v = a.values<double>();
            for_each_value(a, groups, [&](uint32_t g, size_t i) {
                out.sums[g] += v[i];
                ++out.counts[g];
            });
            break;
        }
        default: break;
    }
    return out;
}

// Min (`want_min`) or max of each group: integers compared as integers,
// floats in the value order, where NaN is the largest value; `present` marks groups with a value; `a` is a
// number column.
std::vector<double> extreme_values(const Array& a, GroupIds groups, bool want_min, std::vector<uint8_t>& present) {
    // Groups that see no value keep NaN here but are marked absent, so the column built from them
    // holds null.
    std::vector<double> out(groups.count, std::nan(""));
    present.assign(groups.count, 0);
    auto integers = [&]<class T>() {
        std::vector<T> best(groups.count);
        const T* v = a.values<T>();
        for_each_value(a, groups, [&](uint32_t g, size_t i) {
            // The first value of a group always seeds `best`; after that a value only replaces it
            // when strictly smaller (min) or larger (max).
            if (!present[g] || (want_min ? v[i] < best[g] : v[i] > best[g])) best[g] = v[i];
            present[g] = 1;
        });
        for (size_t g = 0; g < groups.count; ++g)
            if (present[g]) out[g] = static_cast<double>(best[g]);
    };
    switch (a.type_id()) {
        case TypeId::Int32: integers.template operator()<int32_t>(); break;
        case TypeId::Int64: integers.template operator()<int64_t>(); break;
        case TypeId::Float64: {
            const double* v = a.values<double>();
            for_each_value(a, groups, [&](uint32_t g, size_t i) {
                double x = v[i];
                // In this order NaN is the largest value, so Max of a group holding a NaN gives
                // NaN, while Min gives NaN only when every value of the group is NaN.
                int order = present[g] ? columnar::compare_values(x, out[g]) : 0;
                if (!present[g] || (want_min ? order < 0 : order > 0)) out[g] = x;
                present[g] = 1;
            });
            break;
        }
        default: break;
    }
    return out;
}

EngineError row_type_error(AggregateFunction func, const Array& input, GroupIds groups) {
    std::string name(debug_name(func));
    // The global and grouped cases carry different messages, telling an aggregate without groups
    // apart from a grouped one.
    if (!groups.ids) return err::NotImplemented{"global aggregate " + name + " for " + input.type().name()};
    return err::NotImplemented{"aggregate " + name + " for type " + input.type().name()};
}

EngineError state_type_error(std::string message) {
    return err::SqlExecution{std::move(message), "HashAggregate Final"};
}

Result<ArrayRef> count(bool counts_rows, const Array& input, GroupIds groups, bool reads_states) {
    std::vector<int64_t> counts(groups.count, 0);
    if (!reads_states) {
        // Counting rows counts every row, nulls included; otherwise only non-null values count.
        if (counts_rows) {
            if (!groups.ids) counts[0] = static_cast<int64_t>(input.length());
            else for (size_t i = 0; i < input.length(); ++i) ++counts[groups.ids[i]];
        } else {
            for_each_value(input, groups, [&](uint32_t g, size_t) { ++counts[g]; });
        }
        return int64_column(counts);
    }
    // Reading states, each partial count is added to its group's total; an int64 sum that
    // overflows is pinned at the int64 maximum.
    if (input.type_id() == TypeId::Int64) {
        const int64_t* v = input.values<int64_t>();
        for_each_value(input, groups, [&](uint32_t g, size_t i) {
            if (__builtin_add_overflow(counts[g], v[i], &counts[g])) counts[g] = std::numeric_limits<int64_t>::max();
        });
    } else if (input.type_id() == TypeId::Float64) {
        const double* v = input.values<double>();
        // Float64 states are turned into integers with saturating_int64 before they are added.
        for_each_value(input, groups, [&](uint32_t g, size_t i) { counts[g] += saturating_int64(v[i]); });
    } else {
        return fail(state_type_error("Expected Int64Array for Final Count"));
    }
    return int64_column(counts);
}

Result<ArrayRef> sum(const Array& input, GroupIds groups, bool reads_states) {
    // Final accepts Float64 or Int64 partials; both then pass the number check below.
    if (reads_states && input.type_id() != TypeId::Float64 && input.type_id() != TypeId::Int64)
        return fail(state_type_error("Expected Float64Array for Final Sum/Count"));
    if (!is_number(input)) return fail(row_type_error(AggregateFunction::Sum, input, groups));
    // Raw rows start from -0.0 so an all -0.0 sum keeps its sign; merged states start from 0.0. A
    // group with no values is null.
    SumCount totals = sum_values(input, groups, reads_states ? 0.0 : -0.0);
    std::vector<uint8_t> present(groups.count);
    for (size_t g = 0; g < groups.count; ++g) present[g] = totals.counts[g] > 0;
    return float_column(totals.sums, present);
}

Result<ArrayRef> extreme(AggregateFunction func, const Array& input, GroupIds groups, bool reads_states) {
    // Final needs Float64 because Min and Max write their partial results as Float64.
    if (reads_states && input.type_id() != TypeId::Float64)
        return fail(state_type_error("Expected Float64Array for Final Min/Max"));
    if (!is_number(input)) return fail(row_type_error(func, input, groups));
    std::vector<uint8_t> present;
    std::vector<double> values = extreme_values(input, groups, func == AggregateFunction::Min, present);
    return float_column(values, present);
}

Result<ArrayRef> average(const Array& input, GroupIds groups, AggregatePhase phase) {
    SumCount totals;
    if (phase.reads_states) {
        const auto& kids = input.children();
        // A state must be a struct of exactly two children, a Float64 sum and an Int64 count, as
        // avg_state_type lays it out.
        if (input.type_id() != TypeId::Struct || kids.size() != 2 || kids[0]->type_id() != TypeId::Float64 ||
            kids[1]->type_id() != TypeId::Int64)
            return fail(state_type_error("Expected StructArray for Final AVG"));
        totals = {std::vector<double>(groups.count, 0.0), std::vector<int64_t>(groups.count, 0)};
        const double* sums = kids[0]->values<double>();
        const int64_t* counts = kids[1]->values<int64_t>();
        // Validity comes from the struct's own rows, not its children; each group merges its
        // partial sums and counts.
        for_each_value(input, groups, [&](uint32_t g, size_t i) {
            totals.sums[g] += sums[i];
            totals.counts[g] += counts[i];
        });
    } else {
        if (!is_number(input)) return fail(row_type_error(AggregateFunction::Avg, input, groups));
        totals = sum_values(input, groups, phase.writes_states ? 0.0 : -0.0);
    }
    // Written states mark every sum present, so a group with no rows yields the state (sum 0.0,
    // count 0) rather than a null.
    if (phase.writes_states)
        return make_struct_array(avg_state_type(), {float_column(totals.sums, std::vector<uint8_t>(groups.count, 1)),
                                                    int64_column(totals.counts)});
    std::vector<double> means(groups.count);
    std::vector<uint8_t> present(groups.count);
    // A group with count 0 is null. Trace: states (3.0, 2) and (5.0, 2) in one group give 8.0 / 4
    // = 2.0.
    for (size_t g = 0; g < groups.count; ++g) {
        present[g] = totals.counts[g] > 0;
        if (present[g]) means[g] = totals.sums[g] / static_cast<double>(totals.counts[g]);
    }
    return float_column(means, present);
}

}  // namespace

// The pairs read as {reads_states, writes_states}; the return after the switch covers a value
// outside the three enumerators.
AggregatePhase phase_of(AggregateMode mode) {
    switch (mode) {
        case AggregateMode::Single: return {false, false};
        case AggregateMode::Partial: return {false, true};
        case AggregateMode::Final: return {true, false};
    }
    return {false, false};
}

// Count is Int64 in every phase, so Final Count sums Int64 partials; Sum, Min and Max are Float64
// whatever the input type, and only Avg's partial output is a struct.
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

// The fail after the switch is reached only for a value outside the five enumerators.
Result<ArrayRef> compute_aggregate(AggregateFunction func, bool counts_rows, const Array& input, GroupIds groups,
                                   AggregatePhase phase) {
    switch (func) {
        case AggregateFunction::Count: return count(counts_rows, input, groups, phase.reads_states);
        case AggregateFunction::Sum: return sum(input, groups, phase.reads_states);
        case AggregateFunction::Avg: return average(input, groups, phase);
        case AggregateFunction::Min:
        case AggregateFunction::Max: return extreme(func, input, groups, phase.reads_states);
    }
    return fail(err::NotImplemented{"aggregate function"});
}

}  // namespace vyk::sql
