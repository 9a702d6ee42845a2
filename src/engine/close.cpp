/*
 * Stops the scheduler under a read lock and resets the refresher before the handle's reference
 * drops.
 */
#include "engine/close.hpp"

namespace vyk {

void close_database(std::shared_ptr<Database> db) {
    if (!db) return;
    db->scheduler->read([](const ScheduleExecutor& executor) { stop_scheduler(executor); });
    db->view_refresher.reset();
}

}  // namespace vyk
