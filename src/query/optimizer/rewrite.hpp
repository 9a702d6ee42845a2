// The walk that every optimizer rule shares: a rule rewrites a node's
// inputs first (a join's left input before its right one) and then the node
// itself. A rule walks through Projection, Filter, Aggregate, Sort and
// Limit, and through Join only when it says so; below any other node, and
// below a join it does not walk through, the plan stays as it was.
#pragma once

#include <utility>

#include "query/planner/logical_plan.hpp"

namespace vyk {

enum class ThroughJoins : bool { No, Yes };

// Replaces each input of `plan` that the walk reaches by `rewrite(input)`.
template <class Rewrite>
void rewrite_inputs(sql::LogicalPlan& plan, ThroughJoins joins, Rewrite&& rewrite) {
    using P = sql::LogicalPlan;
    auto replace = [&](std::unique_ptr<P>& input) { *input = rewrite(std::move(*input)); };
    if (auto* p = plan.as<P::Projection>()) {
        replace(p->input);
    } else if (auto* f = plan.as<P::Filter>()) {
        replace(f->input);
    } else if (auto* a = plan.as<P::Aggregate>()) {
        replace(a->input);
    } else if (auto* s = plan.as<P::Sort>()) {
        replace(s->input);
    } else if (auto* l = plan.as<P::Limit>()) {
        replace(l->input);
    } else if (auto* j = plan.as<P::Join>(); j && joins == ThroughJoins::Yes) {
        replace(j->left);
        replace(j->right);
    }
}

}  // namespace vyk
