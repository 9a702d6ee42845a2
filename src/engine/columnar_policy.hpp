// The columnar policy that runs after a write to a table: by the database's
// `columnar_refresh` setting, the table is reloaded into the columnar cache
// after every write, once enough of its entries are pending in the write
// tier, or never. A failed reload is dropped: the write still succeeds.
#pragma once

#include <string_view>

namespace vyk {

class Database;

void apply_columnar_policy(Database& db, std::string_view table);

}  // namespace vyk
