/*
 * Evaluates each SQL scalar function over whole argument arrays and answers a new array with one
 * row per input row. apply_scalar_function dispatches on the function: the case and trim mappings
 * go through string_argument and map_strings, SQRT through float_argument and map_float64, and
 * LENGTH, CONCAT, ABS, ROUND and the clock functions have their own loops. Argument types are
 * checked at run time, and a mismatch answers an SqlExecution or NotImplemented error instead of
 * an array.
 */
#include "query/executor/scalar_functions.hpp"

#include <bit>
#include <cmath>
#include <string>

#include "columnar/builder.hpp"
#include "columnar/kernels/validity.hpp"
#include "query/planner/wall_clock.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// The first argument of a function that needs a Utf8 one.
Result<const Array*> string_argument(const std::vector<ArrayRef>& args, const std::string& name) {
    // Only the first argument is checked, and the callers that use this read no further arguments.
    if (args.empty()) return fail(err::SqlExecution{name + " requires an argument", name});
    if (args[0]->type_id() != TypeId::Utf8)
        return fail(err::SqlExecution{name + " requires StringArray but found " + args[0]->type().name(), name});
    return args[0].get();
}

// Applies `map` to each non-null value and copies nulls through, so the result keeps the input's
// length and null positions.
template <class Map>
Result<ArrayRef> map_strings(const std::vector<ArrayRef>& args, const std::string& name, Map map) {
    VYK_ASSIGN(const Array* in, string_argument(args, name));
    BinaryBuilder out(TypeId::Utf8, in->length(), 1024);
    for (size_t i = 0; i < in->length(); ++i) in->is_null(i) ? out.append_null() : out.append(map(in->binary_value(i)));
    return out.finish();
}

Result<ArrayRef> length(const std::vector<ArrayRef>& args) {
    VYK_ASSIGN(const Array* in, string_argument(args, "LENGTH"));
    // The byte length of row i is the distance between its two offsets; for example offsets 0, 3,
    // 3, 8 give lengths 3, 0 and 5. No text is decoded, so a multi-byte character counts as
    // several.
    const int32_t* offsets = in->value_offsets();
    BufferBuilder values;
    values.resize_uninitialized(in->length() * sizeof(int32_t));
    auto* out = reinterpret_cast<int32_t*>(values.data());
    for (size_t i = 0; i < in->length(); ++i) out[i] = offsets[i + 1] - offsets[i];
    return Array::make(TypeId::Int32, in->length(), copy_validity(*in), {values.finish()});
}

// A NULL argument (of the Null type) adds nothing, as a NULL value of a
// string argument does.
Result<ArrayRef> concat_texts(const std::vector<ArrayRef>& args) {
    if (args.empty()) return fail(err::SqlExecution{"CONCAT requires an argument", "CONCAT"});
    std::vector<const Array*> strings;
    for (const auto& arg : args) {
        if (arg->type_id() == TypeId::Null) continue;
        if (arg->type_id() != TypeId::Utf8)
            return fail(err::SqlExecution{"CONCAT requires StringArray but found " + arg->type().name(), "CONCAT"});
        strings.push_back(arg.get());
    }
    // The row count comes from the first argument even when it has the Null type and was skipped
    // above.
    size_t rows = args[0]->length();
    BinaryBuilder out(TypeId::Utf8, rows, 1024);
    std::string row;
    for (size_t r = 0; r < rows; ++r) {
        row.clear();
        for (const Array* arg : strings)
            if (r < arg->length() && arg->is_valid(r)) row.append(arg->binary_value(r));
        out.append(row);
    }
    return out.finish();
}

// A Float64 array with the argument's validity and `f` applied to each value.
template <class F>
ArrayRef map_float64(const Array& in, F f) {
    BufferBuilder values;
    values.resize_uninitialized(in.length() * sizeof(double));
    auto* out = reinterpret_cast<double*>(values.data());
    // Values under null slots are transformed too; the copied validity keeps those rows null.
    const double* v = in.values<double>();
    for (size_t i = 0; i < in.length(); ++i) out[i] = f(v[i]);
    return Array::make(TypeId::Float64, in.length(), copy_validity(in), {values.finish()});
}

Result<const Array*> float_argument(const std::vector<ArrayRef>& args, const std::string& name) {
    if (args.empty() || args[0]->type_id() != TypeId::Float64)
        return fail(err::SqlExecution{name + " requires float argument", name});
    return args[0].get();
}

Result<ArrayRef> absolute(const std::vector<ArrayRef>& args) {
    if (args.empty()) return fail(err::NotImplemented{"ABS without an argument"});
    const Array& in = *args[0];
    if (in.type_id() == TypeId::Float64)
        return map_float64(in, [](double x) { return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63)); });
    if (in.type_id() != TypeId::Int32) return fail(err::NotImplemented{"ABS for " + in.type().name()});
    PrimitiveBuilder<int32_t> out(TypeId::Int32, in.length());
    const int32_t* v = in.values<int32_t>();
    for (size_t i = 0; i < in.length(); ++i) {
        if (in.is_null(i)) {
            out.append_null();
            continue;
        }
        // The negation is done in unsigned arithmetic, so -5 gives 5 without a signed overflow.
        uint32_t magnitude = v[i] < 0 ? 0u - static_cast<uint32_t>(v[i]) : static_cast<uint32_t>(v[i]);
        out.append(static_cast<int32_t>(magnitude));  // the most negative value stays itself
    }
    return out.finish();
}

double round_to(double x, int64_t digits) {
    // Zero digits, infinities and NaN fall back to rounding to a whole number, which leaves
    // infinities and NaN as they are.
    if (digits == 0 || !std::isfinite(x)) return std::round(x);
    if (digits > 0) {
        // Past 308 digits, 10 to that power exceeds the double range, so the value is answered
        // unchanged.
        if (digits > 308) return x;
        double scale = std::pow(10.0, static_cast<double>(digits));
        // Example: 1.25 at 1 digit scales to 12.5, rounds away from zero to 13 and divides back to
        // 1.3; when the scaling overflows, x comes back unchanged.
        double scaled = x * scale;
        return std::isfinite(scaled) ? std::round(scaled) / scale : x;
    }
    // Below -308 digits every finite value rounds to zero, kept with the sign of x.
    if (digits < -308) return std::copysign(0.0, x);
    double scale = std::pow(10.0, static_cast<double>(-digits));
    // Example: 1250 at -2 digits divides to 12.5, rounds to 13 and scales back to 1300.
    return std::round(x / scale) * scale;
}

Result<ArrayRef> round(const std::vector<ArrayRef>& args) {
    VYK_ASSIGN(const Array* in, float_argument(args, "ROUND"));
    // Without a digit count this matches rounding at 0 digits.
    if (args.size() < 2) return map_float64(*in, [](double x) { return std::round(x); });
    const Array& digits = *args[1];
    // NULL digits (a NULL literal has the Null type) round every value to NULL.
    if (digits.type_id() == TypeId::Null) return make_null_array(TypeId::Float64, in->length());
    if (digits.type_id() != TypeId::Int32 && digits.type_id() != TypeId::Int64)
        return fail(err::SqlExecution{"ROUND digits must be an integer, found " + digits.type().name(), "ROUND"});
    PrimitiveBuilder<double> out(TypeId::Float64, in->length());
    for (size_t i = 0; i < in->length(); ++i) {
        // A digit array shorter than the input yields null for the rows past its end.
        if (in->is_null(i) || i >= digits.length() || digits.is_null(i)) {
            out.append_null();
            continue;
        }
        // Int32 digit counts are widened, so both widths reach round_to as int64_t.
        int64_t d = digits.type_id() == TypeId::Int32 ? digits.value<int32_t>(i) : digits.value<int64_t>(i);
        out.append(round_to(in->value<double>(i), d));
    }
    return out.finish();
}

Result<ArrayRef> clock(const std::vector<ArrayRef>& args) {
    VYK_ASSIGN(int64_t seconds, wall_clock_seconds());
    // The clock is read once and repeated over every row, so all rows of one call hold the same
    // second; a failed read answers its error.
    return make_repeated_array({TypeId::Int64, seconds}, args.empty() ? 1 : args[0]->length());
}

}  // namespace

Result<ArrayRef> apply_scalar_function(ScalarFunction func, const std::vector<ArrayRef>& args) {
    switch (func) {
        case ScalarFunction::Upper:
            return map_strings(args, "UPPER", [](std::string_view s) { return to_upper(s); });
        case ScalarFunction::Lower:
            return map_strings(args, "LOWER", [](std::string_view s) { return to_lower(s); });
        case ScalarFunction::Trim:
            return map_strings(args, "TRIM", [](std::string_view s) { return std::string(trim_white_space(s)); });
        case ScalarFunction::Length: return length(args);
        case ScalarFunction::Concat: return concat_texts(args);
        case ScalarFunction::Abs: return absolute(args);
        case ScalarFunction::Round: return round(args);
        case ScalarFunction::Sqrt: {
            VYK_ASSIGN(const Array* in, float_argument(args, "SQRT"));
            return map_float64(*in, [](double x) { return std::sqrt(x); });
        }
        case ScalarFunction::Now:
        case ScalarFunction::CurrentDate:
        case ScalarFunction::CurrentTime: return clock(args);
        // Every other function answers NotImplemented, named by debug_name.
        default: return fail(err::NotImplemented{"Scalar function " + std::string(debug_name(func))});
    }
}

}  // namespace vyk::sql
