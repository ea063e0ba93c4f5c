/*
 * Creates owner-only files and directories, flushes them to disk, and decides whether a file may
 * be sent as an attachment. Failed system calls become failed results carrying the system's text.
 * For an attachment, checked_attachment_file opens the file first, asks the descriptor for its
 * real path, and then judges that path's folders through lies_within and file_id.
 */
#include "db/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utf8.hpp"

namespace qp::db {

std::string path_text(const std::filesystem::path& path) { return repair_utf8(path.native(), Utf8Repair::EachByte); }

std::string system_error_text(int error_number) { return std::strerror(error_number); }

Status create_private_file_if_missing(const std::filesystem::path& path) {
    // O_EXCL makes the existence check and the creation one step, and the mode is given at
    // creation, so a file made here is not open to others even briefly.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return ok();
        return fail(system_error_text(errno));
    }
    ::close(fd);
    return ok();
}

Status create_private_directory(const std::filesystem::path& path) {
    std::error_code error;
    if (path.has_parent_path() && !path.parent_path().empty()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return fail(error.message());
    }
    // EEXIST can also mean a plain file of that name, so the stat below settles it; stat follows
    // links, so a link to a directory passes.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
    return ok();
}

Status fsync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(system_error_text(saved));
    return ok();
}

Status fsync_directory(const std::filesystem::path& directory) {
    // The parent_path of a bare file name is empty and stands for the current directory.
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(system_error_text(saved));
    return ok();
}

bool lies_within(const std::filesystem::path& path, const FileId& folder) {
    for (auto current = path;; current = current.parent_path()) {
        if (file_id(current) == folder) return true;
        // The root and the empty path are their own parents, which ends the walk: /a/b is tried as
        // /a/b, /a and /.
        if (current == current.parent_path()) return false;
    }
}

Result<std::filesystem::path> checked_attachment_file(const std::filesystem::path& path,
                                                      const std::filesystem::path& data_directory,
                                                      const std::optional<std::filesystem::path>& home) {
    auto file = open_regular_file(path);
    if (!file) return fail(file.error());
    // The descriptor's own path: links resolved, and whatever was put in place of the path since.
    std::error_code error;
    auto resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file->get()), error);
    if (error) return fail(error.message());
    if (const auto data = file_id(data_directory); data && lies_within(resolved.parent_path(), *data)) {
        return fail("the file is inside the application's data folder");
    }
    if (home) {
        // Links in the home path are resolved first, because the comparison that follows is purely
        // by text.
        const auto root = std::filesystem::weakly_canonical(*home, error);
        // With home /home/u, the file /home/u/.ssh/key gives .ssh/key and is refused for its first
        // part; /srv/key gives ../../srv/key, which starts with .. and so skips the check of the
        // parts.
        const auto relative = resolved.lexically_relative(error ? *home : root);
        const bool below = !relative.empty() && *relative.begin() != "..";
        for (const auto& part : below ? relative : std::filesystem::path()) {
            if (part.native().starts_with('.')) return fail("the file is hidden in the home folder");
        }
    }
    return resolved;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace qp::db
