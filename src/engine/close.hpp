// Closing a database for the host: what vyk_close does with its handle's
// reference.
#pragma once

#include <memory>

#include "engine/database.hpp"

namespace vyk {

// Ends the threads that work on the database's behalf, the cron scheduler (a
// schedule's statement under way finishes first) and the view refresher (so
// does a refresh under way), then drops `db`. Nothing of a schedule or a
// refresh runs after it returns, and when `db` was the last reference the
// database is torn down on the caller's thread before it returns.
void close_database(std::shared_ptr<Database> db);

}  // namespace vyk
