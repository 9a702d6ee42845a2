/*
 * Writes each line to standard error in one write call, retrying only when interrupted, and
 * escapes line feeds and carriage returns so the text stays on one line.
 */
#include "util/stderr_line.hpp"

#include <unistd.h>

#include <cerrno>

namespace vyk {

void write_stderr_line(const std::string& line) {
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

std::string single_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    for (const char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

}  // namespace vyk
