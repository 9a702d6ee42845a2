#include "storage/columnar_cache.hpp"

#include <limits>
#include <optional>

namespace vyk {

bool ColumnarCache::is_current(std::string_view name) const {
    std::optional<uint64_t> cached;
    tables_.read(name, [&](const CachedTable& table) { cached = table.generation; });
    return cached && *cached == generation(name);
}

void ColumnarCache::note_write(std::string_view name) {
    generations_.upsert(name, [] { return uint64_t{0}; }, [](uint64_t& generation) { ++generation; });
}

uint64_t ColumnarCache::batches_size(const std::vector<columnar::RecordBatchRef>& batches) {
    uint64_t size = 0;
    for (const columnar::RecordBatchRef& batch : batches) size += batch->memory_size();
    return size;
}

void ColumnarCache::insert_entry(std::string_view name, std::vector<columnar::RecordBatchRef> batches,
                                 uint64_t size, uint64_t generation) {
    CachedTable entry(std::move(batches), clock_.fetch_add(1), size, generation);
    uint64_t replaced = 0;
    tables_.upsert(name, [] { return CachedTable(); }, [&](CachedTable& slot) {
        replaced = slot.memory_size;
        slot = std::move(entry);
    });
    memory_used_.fetch_add(size);
    memory_used_.fetch_sub(replaced);
}

Status ColumnarCache::load(std::string_view name, std::vector<columnar::RecordBatchRef> batches,
                           uint64_t generation) {
    invalidate(name);
    const uint64_t size = batches_size(batches);
    const auto fits = [&] {
        const uint64_t used = memory_used_.load();
        return used <= memory_limit && size <= memory_limit - used;
    };
    for (int evicted = 0; !fits(); ++evicted) {
        if (evicted == kMaxEvictions) {
            return fail(err::Storage{"Columnar cache memory limit exceeded (eviction failed)"});
        }
        if (!evict()) return fail(err::Storage{"Columnar cache memory limit exceeded (nothing to evict)"});
    }
    insert_entry(name, std::move(batches), size, generation);
    return {};
}

void ColumnarCache::invalidate(std::string_view name) {
    if (std::optional<CachedTable> removed = tables_.take(name)) memory_used_.fetch_sub(removed->memory_size);
}

bool ColumnarCache::evict() {
    std::optional<std::string> oldest;
    uint64_t oldest_stamp = std::numeric_limits<uint64_t>::max();
    tables_.for_each([&](const std::string& name, const CachedTable& table) {
        const uint64_t stamp = table.stamp.load();
        if (!oldest || stamp < oldest_stamp) {
            oldest = name;
            oldest_stamp = stamp;
        }
    });
    if (!oldest) return false;
    std::optional<CachedTable> removed = tables_.take(*oldest);
    if (!removed) return false;
    memory_used_.fetch_sub(removed->memory_size);
    return true;
}

}  // namespace vyk
