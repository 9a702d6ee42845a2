#include "storage/ros.hpp"

#include <chrono>
#include <variant>

#include "columnar/ipc/sink.hpp"
#include "columnar/kv_batch.hpp"
#include "parquet/reader.hpp"
#include "parquet/writer.hpp"
#include "util/file.hpp"
#include "util/file_contents.hpp"

namespace vyk {

using columnar::RecordBatchRef;

namespace {

// The table name becomes a directory name: anything else could place the
// file outside data/ros.
Status check_table_name(std::string_view table) {
    if (table.empty() || table == "." || table == ".." || table.find('/') != std::string_view::npos ||
        table.find('\0') != std::string_view::npos)
        return fail(err::Storage{"Table name " + debug_quote(table) + " cannot name a ROS directory"});
    return {};
}

// Wall-clock nanoseconds since the Unix epoch, 0 before it. The clock
// counts in 64 bits, which hold the value until the year 2262.
uint64_t flush_time_ns() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_epoch.count() < 0 ? 0 : uint64_t(since_epoch.count());
}

struct NewFile {
    std::string path;
    columnar::ipc::FileSink sink;
};

// "{n}.parquet" for the first n from `nanoseconds` on whose name is free.
Result<NewFile> create_ros_file(const std::string& directory, uint64_t nanoseconds) {
    for (uint64_t n = nanoseconds;; ++n) {
        std::string path = directory + "/" + std::to_string(n) + ".parquet";
        auto sink = columnar::ipc::FileSink::create_new(path);
        if (sink) return NewFile{std::move(path), *std::move(sink)};
        const auto* io = sink.error().as<err::Io>();
        if (!io || io->source.code != EEXIST) return fail(std::move(sink).error());
    }
}

// The Parquet writer's failures, the sink's included, are Parquet errors.
Status encode(columnar::ipc::ByteSink& sink, const RecordBatchRef& batch) {
    Status written = [&]() -> Status {
        VYK_ASSIGN(parquet::FileWriter writer, parquet::FileWriter::open(sink, batch->schema()));
        VYK_TRY(writer.write(*batch));
        return writer.close();
    }();
    if (!written && !written.error().is<err::Parquet>())
        return fail(err::Parquet{{written.error().display()}});
    return written;
}

Status write_and_sync(NewFile& file, const std::string& directory, const RecordBatchRef& batch) {
    VYK_TRY(encode(file.sink, batch));
    VYK_TRY(file.sink.sync());
    VYK_TRY(file.sink.close());
    return sync_directory(directory);
}

// Writes the batches, merged, as a new file; on failure no file is left.
Status write_batches(std::string_view table, std::vector<RecordBatchRef> batches) {
    VYK_ASSIGN(RecordBatchRef merged, columnar::merge_batches(std::move(batches)));
    const uint64_t nanoseconds = flush_time_ns();
    const std::string directory = "data/ros/" + std::string(table);
    if (Status made = create_directories(directory); !made) {
        const auto* io = made.error().as<err::Io>();
        return fail(err::Storage{"Failed to create ROS directory: " +
                                 (io != nullptr ? io->source.display() : made.error().display())});
    }
    VYK_ASSIGN(NewFile file, create_ros_file(directory, nanoseconds));
    Status written = write_and_sync(file, directory, merged);
    if (!written) (void)remove_file(file.path);  // the failure is the answer; litter at worst
    return written;
}

}  // namespace

Status write_ros_file(VersionStore& tier, std::string_view table) {
    auto* batch_tier = std::get_if<std::shared_ptr<BatchStore>>(&tier.tier);
    if (!batch_tier) return {};
    BatchStore& store = **batch_tier;
    std::vector<RecordBatchRef> batches = store.take_table(table);
    if (batches.empty()) return {};
    Status written = check_table_name(table);
    if (written) written = write_batches(table, batches);
    if (!written) store.restore_table(table, std::move(batches));
    return written;
}

Result<std::vector<RecordBatchRef>> read_ros_file(const std::string& path) {
    VYK_ASSIGN(std::string bytes, read_file_contents(path));
    return parquet::read_file_bytes(bytes);
}

}  // namespace vyk
