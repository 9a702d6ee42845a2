// Which columns an expression reads, and the same expression over batches
// that hold fewer columns. The operator-tree builder uses them to narrow a
// table scan to the columns its consumers read, and to move a conjunct of a
// WHERE above an inner join onto the join input it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

// Adds the column positions that `expr` reads to `columns` (unordered,
// possibly repeated).
void collect_columns(const PhysicalExpr& expr, std::vector<std::uint64_t>& columns);

// Sorts `columns` ascending and drops repeats.
void sort_unique(std::vector<std::uint64_t>& columns);

// Where a plan node's output columns lie in the batches of the operator
// built for it: all of them in place, or only the node positions `kept`,
// operator column i holding node position kept[i].
class ColumnMap {
public:
    static ColumnMap identity() { return ColumnMap(); }
    static ColumnMap of(std::vector<std::uint64_t> kept) { return ColumnMap(std::move(kept)); }

    // The operator column of a node position. A position the operator does
    // not hold maps past all of its columns, so that reading it fails as an
    // out-of-range position did before the narrowing.
    std::uint64_t position(std::uint64_t node_position) const;
    PhysicalExpr apply(PhysicalExpr expr) const;

private:
    ColumnMap() = default;
    explicit ColumnMap(std::vector<std::uint64_t> kept) : kept_(std::move(kept)) {}

    std::optional<std::vector<std::uint64_t>> kept_;
};

// `expr` with every column position p replaced by `position(p)`.
PhysicalExpr remap_columns(PhysicalExpr expr, const std::function<std::uint64_t(std::uint64_t)>& position);

// The parts of a chain of ANDs, left to right; any other expression is its
// own only conjunct.
std::vector<PhysicalExpr> split_conjuncts(const PhysicalExpr& expr);
// The conjuncts joined by AND, left-deep in list order; nullopt for none.
std::optional<PhysicalExpr> join_conjuncts(std::vector<PhysicalExpr> conjuncts);

// Whether evaluating `expr` can fail only through the types of its columns,
// never through their values: columns, literals, comparisons, AND, OR and
// NULL tests. Such an expression that evaluates over an empty batch of a
// schema evaluates over every batch of that schema.
bool fails_only_on_types(const PhysicalExpr& expr);

}  // namespace vyk::sql
