/*
 * Collects writes in a buffer and passes them to a file descriptor that the sink owns alone. A
 * caller opens the sink, writes, and ends with finish(), which is where the last buffered bytes
 * reach the file and late errors show. Destruction without finish() closes the descriptor and
 * drops what is still buffered.
 */
#include "reports/file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "db/files.hpp"

namespace qp::reports {

Result<FileSink> FileSink::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(db::system_error_text(errno));
    FileSink sink(fd);
    sink.buffer_.reserve(kBufferSize);
    return sink;
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), offset_(other.offset_) {}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileSink::write(std::string_view bytes) {
    offset_ += bytes.size();
    // With 8000 bytes buffered and 300 arriving, the 8000 go out first and the 300 start a new
    // buffer.
    if (buffer_.size() + bytes.size() > kBufferSize) QP_CHECK(flush());
    if (bytes.size() >= kBufferSize) {
        buffer_.assign(bytes);
        return flush();
    }
    buffer_.append(bytes);
    return ok();
}

Status FileSink::flush() {
    if (fd_ < 0) return fail(db::system_error_text(EBADF));
    // write() may take only part of the data, so the loop continues from what is done; an
    // interrupted call is repeated.
    for (std::size_t done = 0; done < buffer_.size();) {
        const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(db::system_error_text(errno));
        }
        done += static_cast<std::size_t>(put);
    }
    buffer_.clear();
    return ok();
}

Status FileSink::finish() {
    QP_CHECK(flush());
    // Ownership is given up before close(), so a failed close is not repeated by the destructor on
    // a number that may already be reused.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(db::system_error_text(errno));
    return ok();
}

}  // namespace qp::reports
