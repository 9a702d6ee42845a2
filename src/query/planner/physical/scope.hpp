// Scope: the output columns of a physical node as the planner resolves
// column references against them: each column's name, the names that
// qualify it (a scan's alias, else its table name; a view's name or alias)
// and the input it comes from.
//
// A qualifier takes the relations it names as a table name in FROM takes
// them (plan_physical.hpp, resolve_relation): those whose qualifying name
// is exactly the qualifier, else those whose name equals it but for case;
// its column is then looked for among their columns alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "query/planner/logical_expr.hpp"

namespace vyk::sql {

struct OutputColumn {
    std::string name;
    // The names a qualifier may give, as the statement wrote them; empty
    // for computed columns.
    std::vector<std::string> qualifiers;
    // The scan (or view) the column comes from; 0 for computed columns.
    // References matching columns of two sources are ambiguous.
    std::uint64_t source = 0;
};

using Scope = std::vector<OutputColumn>;

// The names of the columns, in order.
std::vector<std::string> column_names(const Scope& scope);

// The position of the column `column` names.
Result<std::uint64_t> resolve_column(const LogicalExpr::Column& column, const Scope& scope);

}  // namespace vyk::sql
