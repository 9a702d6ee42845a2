/*
 * Keeps one target per storage table in a short list, searched linearly. A target is tracked only
 * if its cache entry matched the table's write generation at the first write. `wrote` collects row
 * indexes and key hashes for tracked targets, and `finish` gathers those rows and appends them.
 */
#include "engine/columnar_append.hpp"

#include <algorithm>

#include "columnar/kernels/selection.hpp"
#include "engine/database.hpp"

namespace vyk {

CachedInsert::CachedInsert(Database& db, columnar::SchemaRef schema) : db_(db), schema_(std::move(schema)) {}

CachedInsert::Target* CachedInsert::find(const std::string& table) {
    auto it = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.table == table; });
    return it == targets_.end() ? nullptr : &*it;
}

void CachedInsert::before_write(const std::string& table) {
    if (find(table)) return;
    Target& first = targets_.emplace_back();
    first.table = table;
    const ColumnarCache& cache = *db_.columnar_cache;
    first.from = cache.generation(table);
    // `tracked` is set only when an entry exists and its generation equals the acknowledged one; a
    // table with no entry stays untracked.
    cache.with_table(table, [&](const CachedTable& entry) { first.tracked = entry.generation == first.from; });
}

void CachedInsert::wrote(const std::string& table, uint32_t row, std::string_view key) {
    Target* written = find(table);
    if (!written || !written->tracked) return;
    written->rows.push_back(row);
    written->key_hashes.push_back(KeyHashSet::hash(key));
}

void CachedInsert::finish(const columnar::RecordBatch& rows) {
    for (const Target& written : targets_) {
        if (!written.tracked || written.rows.empty()) continue;
        auto gathered = columnar::gather_batch(rows, written.rows);
        if (!gathered) continue;
        // The generation span counts one write per row: from 7 with 3 rows passes 7 and 10.
        db_.columnar_cache->append(written.table, schema_, std::move(*gathered), written.key_hashes, written.from,
                                   written.from + written.rows.size());
    }
}

}  // namespace vyk
