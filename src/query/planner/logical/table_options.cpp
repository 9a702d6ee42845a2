// The storage policy of CREATE TABLE ... WITH (key = value, ...).
//
// Each option is read from its printed text with blanks and quotes removed,
// lower-cased and split at "=" into exactly a key and a value; a later
// option overrides an earlier one, and keys or values that mean nothing
// here leave the policy as it was. Strategies are chosen by the words
// "sharding", "replication" and "erasure" anywhere in the value.
#include <algorithm>

#include "query/parser/printer.hpp"
#include "query/planner/logical/expr_planner.hpp"
#include "query/planner/logical/statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

using Strategy = DistributionStrategy;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

void apply_retention(TierPolicy& tier, std::string_view value) {
    if (value == "none" || value == "null") {
        tier.retention_days.reset();
    } else if (auto days = read_decimal<std::uint32_t>(value)) {
        tier.retention_days = *days;
    }
}

void apply_option(TablePolicy& policy, std::string_view key, std::string_view value) {
    const Strategy sharding{Strategy::PureSharding{}};
    const Strategy replication{Strategy::Replication{3}};
    const Strategy erasure{Strategy::ErasureCoding{4, 2}};
    if (key == "hot_ttl" || key == "hot_ttl_days") {
        apply_retention(policy.hot, value);
    } else if (key == "warm_ttl" || key == "warm_ttl_days") {
        apply_retention(policy.warm, value);
    } else if (key == "cold_ttl" || key == "cold_ttl_days") {
        apply_retention(policy.cold, value);
    } else if (key == "hot_strategy") {
        if (contains(value, "sharding")) {
            policy.hot.strategy = sharding;
        } else if (contains(value, "replication")) {
            policy.hot.strategy = replication;
        }
    } else if (key == "warm_strategy") {
        if (contains(value, "erasure")) {
            policy.warm.strategy = erasure;
        } else if (contains(value, "sharding")) {
            policy.warm.strategy = sharding;
        } else if (contains(value, "replication")) {
            policy.warm.strategy = replication;
        }
    } else if (key == "cold_strategy") {
        // The cold tier has no replication.
        if (contains(value, "erasure")) {
            policy.cold.strategy = erasure;
        } else if (contains(value, "sharding")) {
            policy.cold.strategy = sharding;
        }
    }
}

}  // namespace

TablePolicy plan_table_policy(const std::vector<ast::SqlOption>& options) {
    TablePolicy policy = TablePolicy::defaults();
    for (const ast::SqlOption& option : options) {
        std::string text = to_sql(option);
        std::erase_if(text, [](char c) { return c == ' ' || c == '"' || c == '\''; });
        text = to_lower(text);
        if (std::count(text.begin(), text.end(), '=') != 1) continue;
        const size_t eq = text.find('=');
        apply_option(policy, std::string_view(text).substr(0, eq), std::string_view(text).substr(eq + 1));
    }
    return policy;
}

}  // namespace vyk::sql
