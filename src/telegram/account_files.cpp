/*
 * Checks that a text has the form of an account UUID, builds the account's session path from it,
 * and creates directories that only their owner can open. session_directory refuses a malformed
 * UUID before joining anything, so a slash or ".." never becomes part of the path.
 * make_private_directory takes whatever path it is given and does no such check.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "telegram/account_secrets.hpp"

namespace qp::telegram {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_account_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_lower_hex(text[i])) return false;
    }
    // The version nibble, and the variant of RFC 4122.
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

Result<std::filesystem::path> session_directory(const std::filesystem::path& data_directory, const std::string& uuid) {
    if (!is_account_uuid(uuid)) return fail(kInvalidSessionDirectory);
    return data_directory / "telegram" / uuid;
}

Status make_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    // Missing parents get the default mode; only the last directory is made 0700, so a private
    // parent needs its own earlier call.
    if (directory.has_parent_path()) {
        std::filesystem::create_directories(directory.parent_path(), error);
        if (error) return fail(error.message());
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    // lstat does not follow links, so a symbolic link that mkdir reported as EEXIST is refused
    // here as not a directory.
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (!S_ISDIR(info.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory).message());
    // A directory made by an earlier run with the default mode is tightened as well.
    if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    return ok();
}

}  // namespace qp::telegram
