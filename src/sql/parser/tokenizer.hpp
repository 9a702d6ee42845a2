// Splits SQL text into tokens (see token.hpp).
//
// Identifiers start with a Unicode letter or "_" and go on with letters,
// digits and "_". Strings are single-quoted with '' standing for one quote;
// a backslash has no special meaning. Comments are "--" to the end of the
// line and "/* ... */", which may nest. The token list always ends with one
// Eof token.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sql/parser/token.hpp"

namespace vyk::sql {

// A tokenizer failure: what went wrong and where.
struct TokenizeError {
    std::string message;
    Location location;
};

std::expected<std::vector<Token>, TokenizeError> tokenize(std::string_view sql);

// " at Line: L, Column: C", the position text that follows error messages.
std::string location_text(Location location);

}  // namespace vyk::sql
