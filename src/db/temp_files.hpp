// Temporary files that must not outlive a process that is killed while it holds them. Each one is
// recorded in the application-data directory before it is created, and the record goes once the file
// has been renamed into place or removed; the next start removes whatever the remaining records name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qp::db {

// ".<target name>.<six letters or digits>": hidden beside its target, and recognisable as one of ours
// when a record names it at start-up.
bool is_temporary_name(std::string_view name);

class TemporaryFile {
public:
    // Records, then creates, an empty file beside `target` (the target's directory must exist) with
    // `mode` reduced by the umask; the default is readable and writable by the owner only. Never opens
    // through a symbolic link.
    static Result<TemporaryFile> create(const std::filesystem::path& data_directory,
                                        const std::filesystem::path& target, mode_t mode = 0600);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file (unless it was renamed away) and its SQLite companions, then the record.
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }

    // Moves the file over `destination`; the error is the system's own text.
    Status rename_to(const std::filesystem::path& destination);

private:
    TemporaryFile(std::filesystem::path path, std::filesystem::path record)
        : path_(std::move(path)), record_(std::move(record)) {}

    std::filesystem::path path_;
    std::filesystem::path record_;
    bool renamed_ = false;
};

// Removes the file when it is a regular file; anything else at that name (a link, a folder, a device)
// is not ours to remove and stays. False only when a regular file could not be removed.
bool remove_if_regular_file(const std::filesystem::path& path);

// Removes the temporary files that records in `data_directory` still name, with their SQLite companions,
// and the records themselves. Only regular files with a temporary name go; a symbolic link is never
// followed. Meant for start-up, before anything can create a new temporary file.
void remove_orphaned_temporary_files(const std::filesystem::path& data_directory);

}  // namespace qp::db
