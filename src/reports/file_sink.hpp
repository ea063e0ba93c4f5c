// Buffered writing of a report file that counts what it has written, so a format that records byte
// offsets (the PDF's cross-reference table) can stream instead of assembling the file in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qp::reports {

class FileSink {
public:
    // Opens an existing regular file for writing, emptying it; never follows a symbolic link.
    static Result<FileSink> open(const std::filesystem::path& path);

    FileSink(FileSink&& other) noexcept;
    FileSink& operator=(FileSink&&) = delete;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink();

    // Bytes go to the buffer and reach the file whenever it fills; the error is the system's text.
    Status write(std::string_view bytes);
    // Writes what is buffered and closes the file.
    Status finish();
    // Bytes accepted so far, written or still buffered.
    std::uint64_t offset() const { return offset_; }

private:
    explicit FileSink(int fd) : fd_(fd) {}
    Status flush();

    static constexpr std::size_t kBufferSize = 8192;
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t offset_ = 0;
};

}  // namespace qp::reports
