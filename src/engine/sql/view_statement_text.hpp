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
// A view's name is one name: the characters up to white space, ";" or a
// comment ("--" to the end of the line, or "/* */"), none of which ends it
// inside a quoted part ("...", `...` or '...'). Whatever follows a name, up
// to the end of a DROP or REFRESH and up to the " AS " or "REFRESH EVERY" of
// a CREATE, may hold only ";", white space and comments, read as the parser
// reads them: "DROP VIEW v; -- gone" names v, "DROP VIEW v; SELECT 1" is
// refused. So every name a CREATE takes, a DROP and a REFRESH can name. A
// definition ends before the ";" and Unicode white space that close the
// text, as the parser ends any statement; a comment that closes it stays in
// it, where the parser reads it as a comment again. " AS " is a space, AS in
// either case and a space, found at its first occurrence; "REFRESH EVERY"
// likewise. Definitions and the seconds are trimmed of white space; the
// seconds are an unsigned 64-bit decimal with an optional leading "+".
// Names are kept as written, quotes included (the registries lower-case
// them), except REFRESH's, which is lower-cased here.
//
// Refusals are SqlParse errors whose `sql` is the whole trimmed text:
//     "CREATE VIEW requires AS"
//     "CREATE MATERIALIZED VIEW requires AS"
//     "CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql>"
//     "REFRESH EVERY requires integer seconds, got '{}'"
//     "{statement} takes one view name, but '{what follows}' follows '{name}'"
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
