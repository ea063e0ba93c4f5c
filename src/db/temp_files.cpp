#include "db/temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/random.hpp"
#include "db/files.hpp"

namespace qp::db {

namespace {

// Records live in a folder of their own, one file per temporary file, so that concurrent backups and
// restores never write the same file. A record is written under a ".partial" name and renamed to its
// ".record" name once complete; the temporary file is created only after that rename, so a record cut
// short by a crash never names a file that exists.
constexpr const char* kRecordsFolder = "temp-files";
constexpr std::string_view kRecordSuffix = ".record";
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomPartLength = 6;
constexpr std::size_t kRecordIdLength = 16;
constexpr int kNameAttempts = 100;
// A record holds one path; anything longer than the system allows for a path is not one of ours.
constexpr std::size_t kLongestRecord = 4096 + 1;
// SQLite writes a rollback journal beside the file VACUUM INTO fills; a kill leaves it behind too.
constexpr std::array<const char*, 3> kCompanionSuffixes = {"-journal", "-wal", "-shm"};

std::string random_name_part(std::size_t length) {
    std::vector<unsigned char> bytes(length);
    Random::system()->fill(bytes);
    std::string text(length, '0');
    for (std::size_t i = 0; i < length; ++i) text[i] = kNameAlphabet[bytes[i] % kNameAlphabet.size()];
    return text;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Status write_new_file(const std::filesystem::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_error_text(errno));
    int failure = 0;
    for (std::size_t done = 0; done < content.size() && failure == 0;) {
        ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0) {
            if (errno != EINTR) failure = errno;
            continue;
        }
        done += static_cast<std::size_t>(put);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    ::close(fd);
    if (failure != 0) {
        ::unlink(path.c_str());
        return fail(system_error_text(failure));
    }
    return ok();
}

// Writes the record naming `temporary` and makes it durable before the caller creates the file.
Result<std::filesystem::path> write_record(const std::filesystem::path& records, const std::filesystem::path& temporary) {
    const std::string id = random_name_part(kRecordIdLength);
    const auto partial = records / (id + std::string(kPartialSuffix));
    const auto record = records / (id + std::string(kRecordSuffix));
    QP_CHECK(write_new_file(partial, temporary.native() + "\n"));
    if (::rename(partial.c_str(), record.c_str()) != 0) {
        int saved = errno;
        ::unlink(partial.c_str());
        return fail(system_error_text(saved));
    }
    if (auto synced = fsync_directory(records); !synced) {
        ::unlink(record.c_str());
        return fail(synced.error());
    }
    return record;
}

bool is_full_disk(const std::string& error) {
    return error == system_error_text(ENOSPC) || error == system_error_text(EDQUOT);
}

// Said once per run: the disk stays full for a while, and every export would say it again.
void report_unrecorded(const std::filesystem::path& data_directory) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fprintf(stderr, "temporary files go unrecorded: no space left in %s\n", data_directory.c_str());
}

// The temporary path a record names, or nothing when the record is damaged or names something that is
// not one of our temporary files.
std::optional<std::filesystem::path> read_record(const std::filesystem::path& record) {
    int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[1024];
    while (content.size() <= kLongestRecord) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (content.size() > kLongestRecord || content.size() < 2 || content.back() != '\n') return std::nullopt;
    content.pop_back();
    std::filesystem::path path = content;
    if (!path.is_absolute() || !is_temporary_name(path.filename().native())) return std::nullopt;
    return path;
}

bool remove_with_companions(const std::filesystem::path& path) {
    bool removed = remove_if_regular_file(path);
    for (const char* suffix : kCompanionSuffixes) removed = remove_if_regular_file(path.native() + suffix) && removed;
    return removed;
}

}  // namespace

bool remove_if_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool is_temporary_name(std::string_view name) {
    // "." + at least one character of the target's name + "." + the random part.
    if (name.size() < 3 + kRandomPartLength || name.front() != '.') return false;
    if (name[name.size() - kRandomPartLength - 1] != '.') return false;
    for (char c : name.substr(name.size() - kRandomPartLength)) {
        if (kNameAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& data_directory,
                                            const std::filesystem::path& target, mode_t mode) {
    const auto records = data_directory / kRecordsFolder;
    const auto made = create_private_directory(records);
    if (!made && !is_full_disk(made.error())) return fail(made.error());
    const std::string prefix = "." + target.filename().native() + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto temporary = target.parent_path() / (prefix + random_name_part(kRandomPartLength));
        // A full data disk must not stop a backup or an export to another disk. Without its record the
        // file is still removed on every failure; only a kill during this one copy could leave it.
        std::filesystem::path record;
        auto written = made ? write_record(records, temporary) : Result<std::filesystem::path>(fail(made.error()));
        if (written) {
            record = std::move(*written);
        } else if (is_full_disk(written.error())) {
            report_unrecorded(data_directory);
        } else {
            return fail(written.error());
        }
        int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return TemporaryFile(std::move(temporary), std::move(record));
        }
        int saved = errno;
        if (!record.empty()) ::unlink(record.c_str());
        if (saved != EEXIST) return fail(system_error_text(saved));
    }
    return fail(system_error_text(EEXIST));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), record_(std::move(other.record_)), renamed_(other.renamed_) {
    other.path_.clear();
    other.record_.clear();
}

TemporaryFile::~TemporaryFile() {
    if (path_.empty()) return;
    // A record stays while a file it names could not be removed, so that the next start tries again.
    if (!renamed_ && !remove_with_companions(path_)) return;
    if (!record_.empty()) ::unlink(record_.c_str());
}

Status TemporaryFile::rename_to(const std::filesystem::path& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(system_error_text(errno));
    renamed_ = true;
    return ok();
}

void remove_orphaned_temporary_files(const std::filesystem::path& data_directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(data_directory / kRecordsFolder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const auto& record = entry.path();
        const std::string name = record.filename().native();
        if (ends_with(name, kPartialSuffix)) {
            ::unlink(record.c_str());
        } else if (ends_with(name, kRecordSuffix)) {
            auto temporary = read_record(record);
            if (!temporary || remove_with_companions(*temporary)) ::unlink(record.c_str());
        }
    }
}

}  // namespace qp::db
