#include "engine/columnar_policy.hpp"

#include "engine/database.hpp"

namespace vyk {

// The columnar cache loads no tables yet, so there is nothing to reload; its
// loader plugs in here.
void apply_columnar_policy(Database&, std::string_view) {}

}  // namespace vyk
