#include "db/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "db/files.hpp"
#include "db/temp_files.hpp"

namespace qp::db {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "a special file";
}

#ifdef QP_TEST_HOOKS
std::function<Status(const std::filesystem::path&)>& fault_hook() {
    static std::function<Status(const std::filesystem::path&)> hook;
    return hook;
}
#endif

}  // namespace

#ifdef QP_TEST_HOOKS
void set_atomic_file_fault(std::function<Status(const std::filesystem::path&)> fault) {
    fault_hook() = std::move(fault);
}
#endif

Status check_replaceable(const std::filesystem::path& target) {
    // A relative path would be resolved against whatever the process's working directory happens to be.
    if (!target.is_absolute()) return fail("the destination must be an absolute path");
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) != 0) {
        if (errno == ENOENT) return ok();
        return fail(system_error_text(errno));
    }
    if (S_ISREG(existing.st_mode)) return ok();
    if (S_ISDIR(existing.st_mode)) return fail(system_error_text(EISDIR));
    return fail(std::string("the destination is ") + kind_of(existing.st_mode) + ", not a regular file");
}

FileFiller bytes_filler(std::string_view bytes) {
    return [bytes](const std::filesystem::path& temporary) -> Status {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(system_error_text(errno));
        int failure = 0;
        for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0) {
                if (errno != EINTR) failure = errno;
                continue;
            }
            done += static_cast<std::size_t>(put);
        }
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) return fail(system_error_text(failure));
        return ok();
    };
}

Status replace_file_atomically(const std::filesystem::path& data_directory, const std::filesystem::path& target,
                               const FileFiller& fill) {
    QP_CHECK(check_replaceable(target));
    auto temporary = QP_TRY(TemporaryFile::create(data_directory, target));
    QP_CHECK(fill(temporary.path()));
#ifdef QP_TEST_HOOKS
    if (fault_hook()) QP_CHECK(fault_hook()(temporary.path()));
#endif
    QP_CHECK(fsync_file(temporary.path()));
    // Looked at again just before the rename: writing took a while, and the folder is the operator's.
    QP_CHECK(check_replaceable(target));
    QP_CHECK(temporary.rename_to(target));
    (void)fsync_directory(target.parent_path());
    return ok();
}

}  // namespace qp::db
