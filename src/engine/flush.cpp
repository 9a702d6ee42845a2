#include "engine/flush.hpp"

#include "engine/database.hpp"

namespace vyk {

// Until the flush lands, the write tier simply keeps its entries.
Status flush_table(Database&) { return {}; }

}  // namespace vyk
