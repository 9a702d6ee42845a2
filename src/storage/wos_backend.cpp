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

Result<uint64_t> wos_count(const WosBackend& backend, std::string_view table) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Result<uint64_t> {
            return memory_wos_count(*memory, table);
        },
        backend.store);
}

Result<bool> wos_delete(const WosBackend& backend, std::string_view table, std::string_view key) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Result<bool> {
            return memory_wos_delete(*memory, table, key);
        },
        backend.store);
}

Result<std::vector<std::string>> wos_table_names(const WosBackend& backend) {
    return std::visit(
        [](const std::shared_ptr<MemoryWos>& memory) -> Result<std::vector<std::string>> {
            return memory_wos_table_names(*memory);
        },
        backend.store);
}

Status wos_insert_all(const WosBackend& backend, std::string_view table,
                      std::span<const SharedEntry> entries) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Status {
            memory_wos_insert_all(*memory, table, entries);
            return {};
        },
        backend.store);
}

}  // namespace vyk
