/*
 * Implements LogFile around state kept under mutex_. end_ is the offset after the last whole
 * record and advances only on a full write. damaged_ is set when a failed write could not be cut
 * back. unsynced_directory_ is a directory sync still owed. A replace resets all three, and sync
 * pays the owed directory sync before the file's own.
 */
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
    // Cut back to end_; if the cut fails too, every later append is refused.
    if (!file_.truncate(end_)) damaged_ = true;
    return written;
}

Status LogFile::append(std::string_view record) {
    std::lock_guard lock(mutex_);
    return append_locked(record);
}

Status LogFile::replace(const std::string& path, std::string_view record) {
    const std::string staged = path + ".tmp";
    VYK_ASSIGN(File file, File::open(staged, O_RDWR | O_APPEND | O_CREAT | O_TRUNC));
    Status written = file.write_all(record);
    if (written) written = file.sync();
    // Writing and syncing the staged file ran unlocked; the rename and the switch of file_ run
    // locked, so no append lands between them.
    std::lock_guard lock(mutex_);
    if (written) written = rename_file(staged, path);
    if (!written) {
        (void)remove_file(staged);  // litter at worst: the next replace truncates it
        return written;
    }
    file_ = std::move(file);
    end_ = record.size();
    damaged_ = false;
    unsynced_directory_ = parent_directory(path);
    return sync_owed_directory();
}

Status LogFile::sync_owed_directory() {
    if (unsynced_directory_.empty()) return {};
    VYK_TRY(sync_directory(unsynced_directory_));
    unsynced_directory_.clear();
    return {};
}

Status LogFile::sync() {
    std::lock_guard lock(mutex_);
    VYK_TRY(sync_owed_directory());
    return file_.sync();
}

uint64_t LogFile::size() const {
    std::lock_guard lock(mutex_);
    return end_;
}

}  // namespace vyk
