// Keyword tests on tokens. Keywords are ASCII and match unquoted words
// without regard to case; a quoted word is never a keyword.
#pragma once

#include <string>
#include <string_view>

#include "query/parser/token.hpp"

namespace vyk::sql {

bool is_keyword(const Token& token, std::string_view keyword);

// Reserved words cannot stand as a bare identifier or alias.
bool is_reserved(const Token& token);

// The upper-cased spelling of a type keyword (INT, VARCHAR, ...), or empty
// when the word names no built-in type.
std::string type_keyword(const Token& token);

std::string ascii_upper(std::string_view text);

}  // namespace vyk::sql
