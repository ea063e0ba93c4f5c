#include "db/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/fault.hpp"
#include "db/database.hpp"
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

// The folder with its links, "." and ".." resolved. Folders that do not exist yet are appended as
// written: that is where creating them would put them.
Result<std::filesystem::path> resolved_folder(const std::filesystem::path& folder) {
    std::filesystem::path existing = folder;
    std::filesystem::path missing;
    for (;;) {
        if (char* real = ::realpath(existing.c_str(), nullptr)) {
            std::filesystem::path resolved(real);
            std::free(real);
            return missing.empty() ? resolved : (resolved / missing).lexically_normal();
        }
        if (errno != ENOENT || existing == existing.parent_path()) return fail(system_error_text(errno));
        missing = missing.empty() ? existing.filename() : existing.filename() / missing;
        existing = existing.parent_path();
    }
}

enum class Place { Outside, OwnArea, DataFolder };

Place place_of(const std::filesystem::path& folder, const FileId& data, const std::optional<FileId>& own) {
    if (own && lies_within(folder, *own)) return Place::OwnArea;
    return lies_within(folder, data) ? Place::DataFolder : Place::Outside;
}

bool names_database(const std::filesystem::path& name) { return name.native().starts_with(kDatabaseFileName); }

// A file outside the data folder reached through a link or with more than one name may be one of the
// application's own files, which all sit at the data folder's top level.
Status check_other_names(const std::filesystem::path& data_directory, const struct stat& target) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_directory, error)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
        return fail(names_database(entry.path().filename()) ? kTargetIsDatabase : kTargetInDataFolder);
    }
    return ok();
}

// A replaced file keeps the mode the operator gave it; a new one has the mode the temporary file was
// created with.
Status keep_mode(const std::filesystem::path& target, const std::filesystem::path& temporary) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return ok();
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    const int changed = ::fchmod(fd, existing.st_mode & 07777);
    const int saved = errno;
    ::close(fd);
    if (changed != 0) return fail(system_error_text(saved));
    return ok();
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

Status check_target(const std::filesystem::path& data_directory, const std::filesystem::path& target,
                    const std::filesystem::path& own_area) {
    if (target.native().find('\0') != std::string::npos) return fail(kPathHasNul);
    if (!target.is_absolute()) return check_replaceable(target);
    const auto data = file_id(data_directory);
    if (data) {
        const auto folder = QP_TRY(resolved_folder(target.parent_path()));
        const auto own = own_area.empty() ? std::nullopt : file_id(data_directory / own_area);
        if (place_of(folder, *data, own) == Place::DataFolder) {
            const bool top_level = file_id(folder) == data;
            return fail(top_level && names_database(target.filename()) ? kTargetIsDatabase : kTargetInDataFolder);
        }
        // Another name for one of the application's files: a hard link, or a symbolic link to one.
        struct stat named {};
        struct stat followed {};
        if (::lstat(target.c_str(), &named) == 0 && ::stat(target.c_str(), &followed) == 0 &&
            (S_ISLNK(named.st_mode) || followed.st_nlink > 1)) {
            QP_CHECK(check_other_names(data_directory, followed));
        }
    }
    return check_replaceable(target);
}

bool is_refused_target(std::string_view error) { return error == kTargetIsDatabase || error == kTargetInDataFolder; }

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
                               const FileFiller& fill, const ReplaceOptions& options) {
    QP_CHECK(check_target(data_directory, target, options.own_area));
    auto temporary = QP_TRY(TemporaryFile::create(data_directory, target, options.private_file ? 0600 : 0666));
    QP_CHECK(fill(temporary.path()));
#ifdef QP_TEST_HOOKS
    if (fault_hook()) QP_CHECK(fault_hook()(temporary.path()));
#endif
    if (!options.private_file) QP_CHECK(keep_mode(target, temporary.path()));
    QP_CHECK(fsync_file(temporary.path()));
    // Looked at again just before the rename: writing took a while, and the folder is the operator's.
    QP_CHECK(check_target(data_directory, target, options.own_area));
    QP_CHECK(temporary.rename_to(target));
    ignore_logged(fsync_directory(target.parent_path()), "Flushing the folder of a written file");
    if (options.renamed) options.renamed();
    return ok();
}

}  // namespace qp::db
