// Feeds arbitrary bytes to the SQL parser. Any input must give statements or
// an error; every statement parsed must print as text that parses back to
// the same tree, and must have a debug rendering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sql/parser/debug.hpp"
#include "sql/parser/parser.hpp"
#include "sql/parser/printer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view sql(reinterpret_cast<const char*>(data), size);
    auto parsed = vyk::sql::parse_sql(sql);
    if (!parsed) return 0;
    for (const auto& statement : *parsed) {
        std::string printed = vyk::sql::to_sql(statement);
        auto reparsed = vyk::sql::parse_sql(printed);
        if (!reparsed || reparsed->size() != 1 || !(reparsed->front() == statement)) std::abort();
        (void)vyk::sql::debug_string(statement);
    }
    return 0;
}
