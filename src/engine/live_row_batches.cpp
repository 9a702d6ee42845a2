/*
 * Streams a table's live rows into one reused buffer and decodes each full run into a record
 * batch, so batches come out in key order while only one run of value bytes is held.
 */
#include "engine/live_row_batches.hpp"

#include <cstring>
#include <span>

#include "engine/scan.hpp"
#include "storage/stored_rows.hpp"
#include "util/large_buffer.hpp"

namespace vyk {

namespace {

// The buffer a run's values are copied into.
class RunBuffer {
public:
    RunBuffer() : bytes_(static_cast<char*>(allocate_buffer(kDecodedRunBytes))) {}
    ~RunBuffer() { free_buffer(bytes_, kDecodedRunBytes); }
    RunBuffer(const RunBuffer&) = delete;
    RunBuffer& operator=(const RunBuffer&) = delete;

    char* bytes() const { return bytes_; }

private:
    char* bytes_;
};

}  // namespace

Result<std::vector<columnar::RecordBatchRef>> live_row_batches(const Database& db, std::string_view table,
                                                               const columnar::SchemaRef& schema,
                                                               const std::function<void(std::string_view key)>& on_key) {
    std::vector<columnar::RecordBatchRef> batches;
    const RunBuffer run;
    size_t used = 0;
    std::vector<std::string_view> values;
    const auto decode = [&](std::span<const std::string_view> rows) -> Status {
        VYK_ASSIGN(columnar::RecordBatchRef batch, sql::decode_stored_rows(schema, rows));
        batches.push_back(std::move(batch));
        return {};
    };
    const auto decode_run = [&]() -> Status {
        if (values.empty()) return {};
        VYK_TRY(decode(values));
        values.clear();
        used = 0;
        return {};
    };
    // The visitor returns nothing, so the first failure is kept here and every later row is
    // skipped.
    Status decoded;
    VYK_TRY(visit_live_rows(db, table, [&](std::string_view key, std::string_view value) {
        if (!decoded) return;
        on_key(key);
        // With 30 MiB used, a 3 MiB value misses the 2 MiB left: the run is decoded and the value
        // starts a new run at offset 0.
        if (value.size() > kDecodedRunBytes - used || values.size() == kDecodedRunRows) {
            decoded = decode_run();
            if (!decoded) return;
        }
        if (value.size() > kDecodedRunBytes) {
            decoded = decode({&value, 1});
            return;
        }
        // A visit's views last only for the call, hence the copy; an empty value skips memcpy.
        if (!value.empty()) std::memcpy(run.bytes() + used, value.data(), value.size());
        values.push_back({run.bytes() + used, value.size()});
        used += value.size();
    }));
    VYK_TRY(decoded);
    // Decodes the last partial run; no rows give no batches.
    VYK_TRY(decode_run());
    return batches;
}

}  // namespace vyk
