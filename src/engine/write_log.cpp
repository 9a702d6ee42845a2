#include "engine/write_log.hpp"

#include "engine/database.hpp"

namespace vyk {

// No constructor opens a log yet, so there is nothing to append; the durable
// storage builds the Insert, Delete and Batch records and appends them here.
Status log_insert(Database&, std::string_view, std::string_view, std::string_view) { return {}; }

Status log_delete(Database&, std::string_view, std::string_view) { return {}; }

Status log_batch(Database&, std::string_view, std::span<const KvPair>) { return {}; }

}  // namespace vyk
