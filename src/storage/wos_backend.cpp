#include "storage/wos_backend.hpp"

#include "storage/memory_wos_scan.hpp"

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

Result<KvPairs> wos_scan_table(const WosBackend& backend, std::string_view table) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Result<KvPairs> {
            return memory_wos_scan_table(*memory, table);
        },
        backend.store);
}

Result<KvPairs> wos_range(const WosBackend& backend, std::string_view table,
                          std::string_view start, std::string_view end) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Result<KvPairs> {
            return memory_wos_range(*memory, table, start, end);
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
