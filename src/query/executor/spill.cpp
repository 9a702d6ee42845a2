/*
 * Writes one record batch per spill file in the Arrow IPC file format and reads such files back,
 * naming each file from a spill state's directory and running counter. Writes go through
 * BufferedFileSink, whose buffer must be flushed after the IPC writer finishes and before the file
 * closes. Every failure is reported as a Storage error whose text starts with the spill prefix and
 * carries the underlying error's text.
 */
#include "query/executor/spill.hpp"

#include "columnar/ipc/reader.hpp"
#include "columnar/ipc/sink.hpp"
#include "columnar/ipc/writer.hpp"
#include "util/file_contents.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

EngineError spill_error(std::string text) { return err::Storage{"Spill: " + std::move(text)}; }

std::string error_text(const EngineError& e) {
    // Io and Arrow errors report the text of their wrapped source; any other error reports its own
    // display text.
    if (const auto* io = e.as<err::Io>()) return io->source.display();
    if (const auto* arrow = e.as<err::Arrow>()) return arrow->source.display();
    return e.display();
}

// Collects writes into 8 KiB before they reach the file.
class BufferedFileSink final : public ipc::ByteSink {
public:
    static constexpr size_t kCapacity = 8192;

    explicit BufferedFileSink(ipc::FileSink file) : file_(std::move(file)) { buffer_.reserve(kCapacity); }

    Status write(std::string_view bytes) override {
        // Example: with 8000 bytes buffered, a 500-byte write overflows, so the buffer is flushed
        // and the 500 bytes start a new one. A write of 8192 bytes or more goes straight to the
        // file after the flush, which keeps the bytes in order.
        if (buffer_.size() + bytes.size() > kCapacity) {
            VYK_TRY(flush());
            if (bytes.size() >= kCapacity) return file_.write(bytes);
        }
        buffer_.append(bytes);
        return {};
    }
    Status flush() {
        VYK_TRY(file_.write(buffer_));
        buffer_.clear();
        return {};
    }
    Status close() { return file_.close(); }

private:
    ipc::FileSink file_;
    std::string buffer_;
};

Result<std::string> write_numbered(AggregateSpillState& spill, const std::string& name_prefix,
                                   const RecordBatch& batch) {
    // Example: prefix "spill_" with counter 4 gives the path ending in spill_4.ipc and leaves the
    // counter at 5.
    std::string path = spill.spill_dir.path() + "/" + name_prefix + std::to_string(spill.next_file_number) + ".ipc";
    ++spill.next_file_number;
    VYK_TRY(spill_write(path, batch));
    return path;
}

}  // namespace

Result<AggregateSpillState> AggregateSpillState::create(uint64_t memory_limit) {
    VYK_ASSIGN(TempDir dir, TempDir::create());
    // The byte and file counters start at zero.
    AggregateSpillState state{std::move(dir)};
    state.memory_limit = memory_limit;
    return state;
}

Status spill_write(const std::string& path, const RecordBatch& batch) {
    auto file = ipc::FileSink::create(path);
    if (!file) return fail(spill_error("파일 생성 실패 " + path + ": " + error_text(file.error())));
    BufferedFileSink sink(std::move(*file));
    auto writer = ipc::FileWriter::open(sink, batch.schema());
    if (!writer) return fail(spill_error("Arrow IPC writer 초기화 실패: " + error_text(writer.error())));
    if (auto written = writer->write(batch); !written)
        return fail(spill_error("batch 쓰기 실패: " + error_text(written.error())));
    Status finished = writer->finish();
    // The footer written by finish may still sit in the sink's buffer, so the flush comes only
    // after finish succeeded and before close.
    if (finished) finished = sink.flush();
    if (!finished) return fail(spill_error("IPC 파일 완료 실패: " + error_text(finished.error())));
    if (auto closed = sink.close(); !closed)
        return fail(spill_error("IPC 파일 완료 실패: " + error_text(closed.error())));
    return {};
}

Result<std::vector<RecordBatchRef>> spill_reload(const std::string& path) {
    // The whole file is read into memory before the IPC reader opens it.
    auto bytes = read_file_contents(path);
    if (!bytes) return fail(spill_error("reload 파일 열기 실패 " + path + ": " + error_text(bytes.error())));
    auto reader = ipc::FileReader::open(*bytes);
    if (!reader) return fail(spill_error("Arrow IPC reader 초기화 실패: " + error_text(reader.error())));
    std::vector<RecordBatchRef> batches;
    for (size_t i = 0; i < reader->num_record_batches(); ++i) {
        auto batch = reader->read_record_batch(i);
        if (!batch) return fail(spill_error("batch 읽기 실패: " + error_text(batch.error())));
        batches.push_back(std::move(*batch));
    }
    return batches;
}

Result<std::string> write_partition_file(AggregateSpillState& spill, std::string_view side, uint64_t partition,
                                         const RecordBatch& batch) {
    return write_numbered(spill, std::string(side) + "_" + std::to_string(partition) + "_", batch);
}

Result<std::string> write_null_key_file(AggregateSpillState& spill, std::string_view side,
                                        const RecordBatch& batch) {
    return write_numbered(spill, std::string(side) + "_nulls_", batch);
}

Result<std::string> spill_partial_batch(AggregateSpillState& spill, const RecordBatch& batch) {
    return write_numbered(spill, "spill_", batch);
}

}  // namespace vyk::sql
