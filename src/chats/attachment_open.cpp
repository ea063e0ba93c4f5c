/*
 * Decides whether a link or a file may be handed to the desktop; it opens nothing itself. Callers
 * should go on with the returned value, not with their own input, because the checks were made on
 * the trimmed link or the canonical path. The tests for a file run one after another and end in
 * the same code, so the caller cannot tell which one refused it.
 */
#include "chats/attachment_open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"

namespace qp::chats {

namespace {

constexpr const char* kLinkInvalid = "CHAT_LINK_INVALID";
constexpr const char* kFileUnavailable = "CHAT_FILE_UNAVAILABLE";
constexpr std::size_t kLongestLink = 2048;

// Opening one of these runs it, or hands it to something that runs it.
constexpr std::array<std::string_view, 17> kLauncherExtensions = {
    ".desktop", ".sh", ".bash", ".run", ".bin", ".appimage", ".jar", ".py", ".pl",
    ".exe",     ".msi", ".com", ".bat", ".cmd", ".scr",     ".deb", ".rpm"};

// Steps by whole decoded characters, so white space outside ASCII is found as well.
bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto character = decode_utf8(text, i);
        if (is_unicode_white_space(character.code_point)) return true;
        i += character.length;
    }
    return false;
}

std::string ascii_lower(std::string text) {
    // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Looks at the last extension only: "Setup.EXE" gives ".exe" and matches, "run.sh.txt" gives
// ".txt" and does not.
bool is_launcher(const std::filesystem::path& path) {
    const auto extension = ascii_lower(path.filename().extension().string());
    return std::find(kLauncherExtensions.begin(), kLauncherExtensions.end(), extension) != kLauncherExtensions.end();
}

// Only the folders the application writes downloads and cached copies into: the media cache, and
// "telegram/<account uuid>/files" (TDLib's database and keys lie beside it, and stay out).
bool in_download_folders(const std::filesystem::path& resolved, const std::filesystem::path& data_directory) {
    std::error_code error;
    // The file's path has its links resolved, so the root must be resolved too; otherwise a data
    // directory reached through a link would not match as a prefix.
    const auto root = std::filesystem::canonical(data_directory, error);
    if (error) return false;
    const auto relative = resolved.lexically_relative(root);
    std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    // A path outside the root starts with ".." when taken relative to it.
    if (parts.empty() || parts.front() == "..") return false;
    // The sizes demand something below the folder itself: "media-cache/a.jpg" has two parts,
    // "telegram/<uuid>/files/a.jpg" four.
    if (parts.size() >= 2 && parts[0] == "media-cache") return true;
    return parts.size() >= 4 && parts[0] == "telegram" && parts[2] == "files";
}

}  // namespace

Result<std::string> checked_chat_link(const std::string& url) {
    auto link = trim_white_space(url);
    if (link.empty() || link.size() > kLongestLink || has_white_space(link)) return fail(kLinkInvalid);
    if (!link.starts_with("https://") && !link.starts_with("http://")) return fail(kLinkInvalid);
    return link;
}

Result<std::filesystem::path> openable_attachment(const std::filesystem::path& data_directory,
                                                  const std::string& path) {
    if (trim_white_space(path).empty()) return fail(kFileUnavailable);
    std::error_code error;
    // Fails for a path that does not exist. The tests below then concern the link's target, not
    // the link.
    const auto resolved = std::filesystem::canonical(path, error);
    if (error) return fail(kFileUnavailable);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kFileUnavailable);
    // One execute bit is enough to refuse, whether it is for the owner, the group or others.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || is_launcher(resolved)) return fail(kFileUnavailable);
    if (!in_download_folders(resolved, data_directory)) return fail(kFileUnavailable);
    return resolved;
}

}  // namespace qp::chats
