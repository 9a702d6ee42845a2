// The columnar layer's errors: an EngineError Arrow variant whose message
// starts with the kind of failure, as the Arrow libraries word them
// ("Invalid argument error: ...", "Compute error: ...").
#pragma once

#include <string>

#include "common/error.hpp"

namespace vyk::columnar {

inline EngineError arrow_error(std::string message) { return err::Arrow{{std::move(message)}}; }
inline EngineError invalid_argument(const std::string& message) {
    return arrow_error("Invalid argument error: " + message);
}
inline EngineError compute_error(const std::string& message) { return arrow_error("Compute error: " + message); }
inline EngineError cast_error(const std::string& message) { return arrow_error("Cast error: " + message); }
inline EngineError ipc_error(const std::string& message) { return arrow_error("Ipc error: " + message); }

}  // namespace vyk::columnar
