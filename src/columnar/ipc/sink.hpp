// Destinations of the IPC writers: a growable byte string, or a file.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "util/file.hpp"

namespace vyk::columnar::ipc {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(std::string_view bytes) = 0;
};

class StringSink final : public ByteSink {
public:
    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Writes straight to a file it owns; created with mode 0666 before the
// umask.
class FileSink final : public ByteSink {
public:
    // Truncates an existing file.
    static Result<FileSink> create(const std::string& path);
    // Fails (Io, EEXIST) when the path exists.
    static Result<FileSink> create_new(const std::string& path);
    FileSink(FileSink&& other) noexcept = default;
    FileSink& operator=(FileSink&&) = delete;

    Status write(std::string_view bytes) override;
    // Makes what was written durable (fsync).
    Status sync();
    // Closes the file, reporting a failed close; later writes fail.
    Status close();

private:
    explicit FileSink(File file) : file_(std::move(file)) {}
    File file_;
};

}  // namespace vyk::columnar::ipc
