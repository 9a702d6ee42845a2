#include "wal/log_file.hpp"

#include <fcntl.h>

namespace vyk {

Result<File> LogFile::open_file(const std::string& path) {
    return File::open(path, O_RDWR | O_APPEND | O_CREAT);
}

Status LogFile::append(std::string_view first, std::string_view second) {
    std::lock_guard lock(mutex_);
    VYK_TRY(file_.write_all(first));
    return file_.write_all(second);
}

Status LogFile::sync() {
    std::lock_guard lock(mutex_);
    return file_.sync();
}

}  // namespace vyk
