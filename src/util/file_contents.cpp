#include "util/file_contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "util/file.hpp"

namespace vyk {

namespace {

// Reads to the end; the size known beforehand only sizes the buffer, so a
// file that grows or shrinks meanwhile is still read whole.
Result<std::string> read_to_end(const File& file, size_t size_hint) {
    std::string contents;
    contents.resize(size_hint + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == contents.size()) contents.resize(contents.size() * 2);
        VYK_ASSIGN(const size_t n, file.read_some_at(filled, contents.data() + filled, contents.size() - filled));
        if (n == 0) break;
        filled += n;
    }
    contents.resize(filled);
    return contents;
}

}  // namespace

Result<std::string> read_file_contents(const std::string& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; a
    // regular file's reads never block anyway.
    VYK_ASSIGN(const File file, File::open(path, O_RDONLY | O_NONBLOCK));
    struct stat info;
    if (::fstat(file.descriptor(), &info) != 0) return fail(EngineError::io_last());
    if (!S_ISREG(info.st_mode)) return fail(err::Io{source::IoError::custom("not a regular file")});
    return read_to_end(file, static_cast<size_t>(info.st_size));
}

}  // namespace vyk
