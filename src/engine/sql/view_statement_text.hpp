// The view statements, read from the statement text itself: they never reach
// the SQL parser.
//
// A trimmed text is tested against these prefixes in this order, ASCII
// letters in either case, with no word end required after the prefix
// ("CREATE VIEWX AS SELECT 1" creates the view "X"):
//     CREATE VIEW name AS definition
//     DROP VIEW [IF EXISTS] name
//     CREATE MATERIALIZED VIEW name [REFRESH EVERY seconds] AS sql
//     DROP MATERIALIZED VIEW name
//     REFRESH MATERIALIZED VIEW name
// A statement ends before the ";" and Unicode white space that close the
// text, as the parser ends any other: "DROP VIEW v;" names v, and a
// definition ends before them too. " AS " is a space, AS in either case and
// a space, found at its first occurrence; "REFRESH EVERY" likewise. Names,
// definitions and the seconds are trimmed of white space; the seconds are an
// unsigned 64-bit decimal with an optional leading "+". Names are kept as
// written (the registries lower-case them), except REFRESH's, which is
// lower-cased here.
//
// Refusals are SqlParse errors whose `sql` is the whole trimmed text:
//     "CREATE VIEW requires AS"
//     "CREATE MATERIALIZED VIEW requires AS"
//     "CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql>"
//     "REFRESH EVERY requires integer seconds, got '{}'"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace vyk::sql {

struct CreateViewText {
    std::string name;
    std::string definition;
};
struct DropViewText {
    std::string name;
    bool if_exists = false;
};
struct CreateMaterializedViewText {
    std::string name;
    std::string sql;
    std::optional<uint64_t> refresh_every;
};
struct DropMaterializedViewText {
    std::string name;
};
struct RefreshMaterializedViewText {
    std::string name;  // lower-cased
};

using ViewStatementText = std::variant<CreateViewText, DropViewText, CreateMaterializedViewText,
                                       DropMaterializedViewText, RefreshMaterializedViewText>;

// The view statement that the trimmed `text` is, its refusal, or nullopt
// when it is none.
std::optional<Result<ViewStatementText>> read_view_statement(std::string_view text);

}  // namespace vyk::sql
