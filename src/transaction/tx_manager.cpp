/*
 * Builds each new TxManager behind a shared pointer for its owners.
 */
#include "transaction/tx_manager.hpp"

namespace vyk {

std::shared_ptr<TxManager> new_tx_manager() { return std::make_shared<TxManager>(); }

}  // namespace vyk
