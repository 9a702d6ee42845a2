/*
 * Turns the literals of INSERT and UPDATE into columns of a schema, and turns a row's first
 * literal into its key bytes. The constructor picks one builder per field by type id and leaves an
 * empty slot for any other type. One template, put, serves two calls: check (Append false) tests a
 * value without touching the builder, and append writes it. A caller can therefore check every
 * field of a row before appending any, which keeps all columns the same length for finish, as
 * accept_row does. literal_array reuses all this for a single one-row field.
 */
#include "engine/sql/dml/literal_columns.hpp"

#include <bit>
#include <cstring>

#include "common/overloaded.hpp"
#include "query/planner/text_form.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// Serves both a literal of the wrong type and a field whose builder slot is empty, so either case
// reads as a type mismatch naming both sides.
EngineError mismatch(const Field& field, const LiteralValue& value) {
    return err::NotImplemented{"Type mismatch: field " + field.type().name() + " vs scalar " + text_form(value)};
}

template <class T>
std::string little_endian_bytes(T value) {
    // The byte copy below is little-endian only because this assert rejects other targets; for
    // example, Int32 1 becomes the bytes 01 00 00 00.
    static_assert(std::endian::native == std::endian::little);
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

// A field of an unhandled type still gets a slot, so construction cannot fail; the failure shows
// up at that field's first put.
LiteralColumns::LiteralColumns(SchemaRef schema, size_t rows) : schema_(std::move(schema)) {
    builders_.reserve(schema_->num_fields());
    for (const FieldRef& field : schema_->fields()) {
        switch (field->type().id()) {
            case TypeId::Boolean: builders_.emplace_back(std::in_place_type<BooleanBuilder>, rows); break;
            case TypeId::Int32: builders_.emplace_back(std::in_place_type<PrimitiveBuilder<int32_t>>, TypeId::Int32, rows); break;
            case TypeId::Int64: builders_.emplace_back(std::in_place_type<PrimitiveBuilder<int64_t>>, TypeId::Int64, rows); break;
            case TypeId::Float64: builders_.emplace_back(std::in_place_type<PrimitiveBuilder<double>>, TypeId::Float64, rows); break;
            case TypeId::Binary:
            case TypeId::Utf8: builders_.emplace_back(std::in_place_type<BinaryBuilder>, field->type(), rows); break;
            default: builders_.emplace_back(); break;
        }
    }
}

template <bool Append>
Status LiteralColumns::put(size_t field_index, const LiteralValue& value) {
    const Field& field = *schema_->field(field_index);
    Builder& builder = builders_[field_index];
    if (value.kind() == LiteralValue::Kind::Null) {
        if (std::holds_alternative<std::monostate>(builder)) {
            return fail(err::NotImplemented{"Unsupported null type: " + field.type().name()});
        }
        // In check mode a NULL returns here with nothing appended, and only an empty slot makes it
        // fail.
        if (Append) {
            std::visit(Overloaded{[](std::monostate) {}, [](auto& b) { b.append_null(); }}, builder);
        }
        return {};
    }
    // The value of type T, appended; a mismatch when the literal is another.
    const auto put_as = [&]<class T>(auto& b) -> Status {
        const T* v = value.as<T>();
        if (!v) return fail(mismatch(field, value));
        if (Append) b.append(*v);
        return {};
    };
    return std::visit(
        Overloaded{
            [&](std::monostate) -> Status { return fail(mismatch(field, value)); },
            [&](BooleanBuilder& b) { return put_as.template operator()<bool>(b); },
            [&](PrimitiveBuilder<int32_t>& b) { return put_as.template operator()<int32_t>(b); },
            [&](PrimitiveBuilder<double>& b) { return put_as.template operator()<double>(b); },
            [&](PrimitiveBuilder<int64_t>& b) -> Status {
                // An Int32 literal is widened before an Int64 literal is tried, so literal 7 is
                // stored as int64 7; a Float64 field gets no such widening and refuses integer
                // literals.
                if (const int32_t* narrow = value.as<int32_t>()) {
                    if (Append) b.append(*narrow);
                    return {};
                }
                return put_as.template operator()<int64_t>(b);
            },
            [&](BinaryBuilder& b) -> Status {
                // Utf8 and Binary share a builder, so the field's type id decides: Utf8 needs a
                // string literal and Binary needs a Bytes literal.
                if (field.type().id() == TypeId::Utf8) return put_as.template operator()<std::string>(b);
                const LiteralValue::Bytes* v = value.as<LiteralValue::Bytes>();
                if (!v) return fail(mismatch(field, value));
                if (Append) b.append({reinterpret_cast<const char*>(v->data()), v->size()});
                return {};
            },
        },
        builder);
}

// These are instantiated here because check and append call put inline from the header, while its
// body lives only in this file.
template Status LiteralColumns::put<false>(size_t, const LiteralValue&);
template Status LiteralColumns::put<true>(size_t, const LiteralValue&);

Result<std::vector<ArrayRef>> LiteralColumns::finish() {
    std::vector<ArrayRef> columns;
    columns.reserve(builders_.size());
    for (size_t i = 0; i < builders_.size(); ++i) {
        // A field of another type never took a value.
        const auto finish_one = Overloaded{
            [&](std::monostate) -> Result<ArrayRef> { return make_null_array(schema_->field(i)->type(), 0); },
            [](BinaryBuilder& b) -> Result<ArrayRef> { return b.finish(); },
            [](auto& b) -> Result<ArrayRef> { return b.finish(); },
        };
        // The first builder that fails to finish ends the call, and the columns already finished
        // are dropped.
        VYK_ASSIGN(ArrayRef column, std::visit(finish_one, builders_[i]));
        columns.push_back(std::move(column));
    }
    return columns;
}

// The one-field schema makes the field index 0; a refused literal is the answer, and otherwise the
// array holds exactly one row.
Result<ArrayRef> literal_array(const FieldRef& field, const LiteralValue& value) {
    LiteralColumns column(make_schema({field}), 1);
    VYK_TRY(column.append(0, value));
    VYK_ASSIGN(std::vector<ArrayRef> arrays, column.finish());
    return arrays.front();
}

namespace {

template <class Expr>
const LiteralValue& literal_in(const Expr& value) {
    // A non-literal expression reads as this static NULL, so the returned reference outlives the
    // call.
    static const LiteralValue null = LiteralValue::null();
    const auto* literal = value.template as<typename Expr::Literal>();
    return literal ? literal->value : null;
}

}  // namespace

const LiteralValue& literal_of(const LogicalExpr& value) { return literal_in(value); }

const LiteralValue& literal_of(const PhysicalExpr& value) { return literal_in(value); }

Result<std::string> row_key(const LiteralValue& value) {
    return std::visit(Overloaded{
                          [](int32_t v) -> Result<std::string> { return little_endian_bytes(v); },
                          [](int64_t v) -> Result<std::string> { return little_endian_bytes(v); },
                          [](double v) -> Result<std::string> { return little_endian_bytes(std::bit_cast<uint64_t>(v)); },
                          [](const std::string& v) -> Result<std::string> { return v; },
                          [](bool v) -> Result<std::string> { return std::string(1, v ? '\1' : '\0'); },
                          [](const auto&) -> Result<std::string> {
                              // This reaches NULL and Bytes literals, which is why a Binary key
                              // fails.
                              return fail(err::NotImplemented{"Non-literal key in INSERT"});
                          },
                      },
                      value.value);
}

}  // namespace vyk::sql
