#include "storage/wos_backend.hpp"

namespace vyk {

WosBackend new_memory_backend() { return {std::make_shared<MemoryWos>()}; }

Result<SharedBytes> wos_get(const WosBackend& backend, std::string_view table,
                            std::string_view key) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Result<SharedBytes> {
            return memory_wos_get(*memory, table, key);
        },
        backend.store);
}

}  // namespace vyk
