// Lines the library writes on standard error, where a host cannot miss
// them: a log cut at open, a refusal of damaged files, a scheduled
// statement that failed.
#pragma once

#include <string>
#include <string_view>

namespace vyk {

// Writes `line` to standard error with one write call, so that lines of
// concurrent writers do not interleave.
void write_stderr_line(const std::string& line);

// `text` as one line ending in a line feed: each line feed and carriage
// return within it written as \n and \r, so that a name or a message
// holding one can neither split the line nor pass for a line of its own.
std::string single_line(std::string_view text);

}  // namespace vyk
