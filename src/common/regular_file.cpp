/*
 * Opens a path for reading and hands the descriptor back only after fstat has shown a regular
 * file; on any later failure the handle closes it.
 */
#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qp {

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return fail(kPathHasNulCharacter);
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Opening a socket fails with ENXIO: that is a file of the wrong kind too.
    if (file.get() < 0) return fail(errno == ENXIO ? kNotARegularFile : std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(kNotARegularFile);
    // The flag served only the open. Clearing it while keeping the others gives the caller
    // ordinary blocking reads.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(std::strerror(errno));
    return file;
}

// Matches the whole text, so test an error before prefixed() extends it.
bool is_wrong_kind_of_file(std::string_view error) { return error == kNotARegularFile || error == kPathHasNulCharacter; }

}  // namespace qp
