// Opening a file that the operator named for reading, without ever waiting on it.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qp {

// A descriptor that is closed when the handle goes.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&&) = delete;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    int get() const { return fd_; }

private:
    int fd_;
};

// Why open_regular_file refused a path that exists: a FIFO, a device, a socket or a folder.
inline constexpr const char* kNotARegularFile = "not a regular file";
// Why a path is refused before the system sees it: U+0000 would end it early and name another file.
inline constexpr const char* kPathHasNulCharacter = "the path contains a NUL character";

// Opens a file the operator named for reading, only when it is a regular file (links followed). The
// open does not wait for a FIFO's writer, and the kind is judged on the open descriptor, so nothing can
// be swapped in between. The error is kNotARegularFile, kPathHasNulCharacter, or the system's text.
Result<FileHandle> open_regular_file(const std::filesystem::path& path);
// True for open_regular_file's own refusals, false for the system's errors (a missing file).
bool is_wrong_kind_of_file(std::string_view error);

}  // namespace qp
