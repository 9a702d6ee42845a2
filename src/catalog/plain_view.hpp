// A plain view as a database keeps it (in memory only): the name it was
// created under and the query text it stands for.
//
// The views map keys each view by its name lower-cased (full Unicode
// lower-casing), so names that differ only in case are one view, and
// CREATE VIEW of such a name replaces it with the name as newly written.
// That name is what a statement's table name must equal exactly to mean the
// view ahead of any table (query/planner/physical/plan_physical.hpp,
// resolve_relation); a name equal to it but for case means it like a
// table's would.
#pragma once

#include <string>

#include "util/sharded_map.hpp"

namespace vyk {

struct PlainView {
    std::string name;   // as the CREATE VIEW statement wrote it
    std::string query;  // the definition, as written (trimmed)
};

using ViewMap = ShardedMap<PlainView>;

}  // namespace vyk
