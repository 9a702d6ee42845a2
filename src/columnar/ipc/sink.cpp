/*
 * Implements FileSink over a File it owns. create truncates an existing path and create_new fails
 * if the path exists. write and sync fail with an Io error of EBADF whenever the file is not open,
 * for example after close. close hands off to the File.
 */
#include "columnar/ipc/sink.hpp"

#include <fcntl.h>

#include <cerrno>

namespace vyk::columnar::ipc {

Result<FileSink> FileSink::create(const std::string& path) {
    VYK_ASSIGN(File file, File::open(path, O_WRONLY | O_CREAT | O_TRUNC));
    return FileSink(std::move(file));
}

Result<FileSink> FileSink::create_new(const std::string& path) {
    VYK_ASSIGN(File file, File::open(path, O_WRONLY | O_CREAT | O_EXCL));
    return FileSink(std::move(file));
}

Status FileSink::write(std::string_view bytes) {
    if (!file_.is_open()) return fail(EngineError::io(EBADF));
    return file_.write_all(bytes);
}

Status FileSink::sync() {
    if (!file_.is_open()) return fail(EngineError::io(EBADF));
    return file_.sync();
}

Status FileSink::close() { return file_.close(); }

}  // namespace vyk::columnar::ipc
