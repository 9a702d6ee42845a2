// CachedInsert: appends the rows of one INSERT statement to the columnar
// cache entries of the storage tables it wrote, so that the next query finds
// those entries current without reloading them.
//
// The statement names each storage table before it writes a row there
// (`before_write`, which notes the table's write generation at its first
// write, when the table's entry is current then) and reports each row once
// its write succeeded (`wrote`: one acknowledged write, which advanced the
// table's generation by one). `finish` offers each table its rows, gathered
// from the statement's batch in write order, through ColumnarCache::append,
// which takes them only when no other write to the table came between (see
// storage/columnar_cache.hpp). A statement that ends early skips `finish`:
// the entries of its tables stay stale, and the next query reloads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk {

class Database;

class CachedInsert {
public:
    // `schema` is the schema of the statement's rows.
    CachedInsert(Database& db, columnar::SchemaRef schema);

    void before_write(const std::string& table);

    // Row `row` of the statement's batch, under `key`, is written to `table`.
    void wrote(const std::string& table, uint32_t row, std::string_view key);

    // Appends each table's rows of `rows`, the statement's batch.
    void finish(const columnar::RecordBatch& rows);

private:
    struct Target {
        std::string table;
        bool tracked = false;  // the entry was current before the first write
        uint64_t from = 0;     // the table's generation then
        std::vector<uint32_t> rows;
        std::vector<uint64_t> key_hashes;
    };

    Target* find(const std::string& table);

    Database& db_;
    columnar::SchemaRef schema_;
    std::vector<Target> targets_;  // a statement writes to few storage tables
};

}  // namespace vyk
