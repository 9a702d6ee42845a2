#include "wal/log_file.hpp"

#include <fcntl.h>

namespace vyk {

Result<LogFile::Opened> LogFile::open_file(const std::string& path) {
    VYK_ASSIGN(File file, File::open(path, O_RDWR | O_APPEND | O_CREAT));
    VYK_ASSIGN(const uint64_t size, file.size());
    return Opened{std::move(file), size};
}

Status LogFile::append_locked(std::string_view record) {
    if (damaged_) return fail(err::Wal{"log file damaged: a failed write could not be cut back"});
    auto written = file_.write_all(record);
    if (written) {
        end_ += record.size();
        return {};
    }
    if (!file_.truncate(end_)) damaged_ = true;
    return written;
}

Status LogFile::append(std::string_view record) {
    std::lock_guard lock(mutex_);
    return append_locked(record);
}

Status LogFile::reset(std::string_view record) {
    std::lock_guard lock(mutex_);
    VYK_TRY(file_.truncate(0));
    end_ = 0;
    damaged_ = false;
    return append_locked(record);
}

Status LogFile::sync() {
    std::lock_guard lock(mutex_);
    return file_.sync();
}

uint64_t LogFile::size() const {
    std::lock_guard lock(mutex_);
    return end_;
}

}  // namespace vyk
