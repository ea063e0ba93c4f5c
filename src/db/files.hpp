// Small file-system helpers of the store: private files, durable renames, file identity, and the text
// form of a path that results and rows carry.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/regular_file.hpp"
#include "common/result.hpp"

namespace qp::db {

// The path as UTF-8 text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

// Creates an empty file readable and writable by the owner only, unless something exists there.
Status create_private_file_if_missing(const std::filesystem::path& path);

// Creates a directory (its parents as usual) whose own mode is 0700; an existing directory is fine.
Status create_private_directory(const std::filesystem::path& path);

Status fsync_file(const std::filesystem::path& path);
Status fsync_directory(const std::filesystem::path& directory);

// Device and inode of what the path names, symbolic links followed; nothing when it does not exist.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

// True when the folder is `path` itself or one of the folders above it, judged by identity folder by
// folder, so that a second name for the folder (a bind mount) is no way around. `path` should have its
// links resolved already; parts of it that do not exist are passed over.
bool lies_within(const std::filesystem::path& path, const FileId& folder);

// The one rule for every file sent as an attachment (campaigns, templates, automatic replies): a regular
// file, links followed, outside the application's data folder, and neither hidden nor in a hidden folder
// below the home folder (~/.ssh, ~/.gnupg, ~/.local/share/keyrings). A page script must not be able to
// send the database or a private key to a stranger. It is judged on the open descriptor, and the answer
// is the path of the file that descriptor holds, which is what a sender hands on; the error says why,
// for the caller to put behind or replace by its own code.
Result<std::filesystem::path> checked_attachment_file(const std::filesystem::path& path,
                                                      const std::filesystem::path& data_directory,
                                                      const std::optional<std::filesystem::path>& home);


}  // namespace qp::db
