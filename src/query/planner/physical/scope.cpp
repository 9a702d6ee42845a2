#include "query/planner/physical/scope.hpp"

#include <algorithm>

#include "query/planner/text_form.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

std::string written_name(const LogicalExpr::Column& column) {
    return column.qualifier ? *column.qualifier + "." + column.name : column.name;
}

bool qualifies_exactly(const OutputColumn& column, std::string_view qualifier) {
    return std::find(column.qualifiers.begin(), column.qualifiers.end(), qualifier) != column.qualifiers.end();
}

bool qualifies_ignoring_case(const OutputColumn& column, const std::string& lowered) {
    return std::any_of(column.qualifiers.begin(), column.qualifiers.end(),
                       [&](const std::string& name) { return to_lower(name) == lowered; });
}

// The columns of `scope` named `name` (lower-cased) under `qualifier`: of
// the relations it names exactly when there are any, else of those it
// names but for case.
std::vector<std::uint64_t> matching(const Scope& scope, const std::string& name,
                                    const std::optional<std::string_view>& qualifier) {
    const bool named_exactly = qualifier && std::any_of(scope.begin(), scope.end(), [&](const OutputColumn& column) {
                                   return qualifies_exactly(column, *qualifier);
                               });
    const std::string lowered = qualifier && !named_exactly ? to_lower(*qualifier) : std::string();
    std::vector<std::uint64_t> matches;
    for (std::uint64_t i = 0; i < scope.size(); ++i) {
        const OutputColumn& column = scope[i];
        if (to_lower(column.name) != name) continue;
        if (qualifier && !(named_exactly ? qualifies_exactly(column, *qualifier)
                                         : qualifies_ignoring_case(column, lowered))) {
            continue;
        }
        matches.push_back(i);
    }
    return matches;
}

}  // namespace

std::vector<std::string> column_names(const Scope& scope) {
    std::vector<std::string> names;
    names.reserve(scope.size());
    for (const OutputColumn& column : scope) names.push_back(column.name);
    return names;
}

Result<std::uint64_t> resolve_column(const LogicalExpr::Column& column, const Scope& scope) {
    const std::string name = to_lower(column.name);
    const std::optional<std::string_view> qualifier = column.qualifier;
    std::vector<std::uint64_t> matches = matching(scope, name, qualifier);
    // The database's one schema, "main", may qualify a table: main.t.a is t.a.
    constexpr std::string_view kSchema = "main.";
    if (matches.empty() && qualifier && starts_with_ignoring_ascii_case(*qualifier, kSchema)) {
        matches = matching(scope, name, qualifier->substr(kSchema.size()));
    }
    const std::string names = text_form(column_names(scope));
    if (matches.empty()) return fail(err::Schema{"Column '" + written_name(column) + "' not found in schema: " + names});
    // A column of a table wins over a computed column of the same name (an
    // aggregate's or an expression's alias), as it does in WHERE and GROUP BY.
    if (std::any_of(matches.begin(), matches.end(), [&](std::uint64_t i) { return scope[i].source != 0; })) {
        std::erase_if(matches, [&](std::uint64_t i) { return scope[i].source == 0; });
    }
    const std::uint64_t source = scope[matches.front()].source;
    const bool one_input = std::all_of(matches.begin(), matches.end(), [&](std::uint64_t i) { return scope[i].source == source; });
    if (!one_input) {
        return fail(err::Schema{"Column '" + written_name(column) + "' is ambiguous in schema: " + names});
    }
    return matches.front();
}

}  // namespace vyk::sql
