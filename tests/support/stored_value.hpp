// A key's value as the engine reads it, as text that a test compares.
#pragma once

#include <string>
#include <string_view>

#include "engine/crud.hpp"
#include "engine/database.hpp"

namespace vyk::testing {

// "<absent>" when the key holds no value, "<error: ...>" when the read fails.
inline std::string value_of(Database& db, std::string_view table, std::string_view key) {
    auto value = engine_get(db, table, key);
    if (!value) return "<error: " + value.error().display() + ">";
    return *value ? std::string((*value)->bytes) : "<absent>";
}

}  // namespace vyk::testing
