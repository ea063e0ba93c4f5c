#include "chats/media_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "common/utf8.hpp"
#include "db/atomic_file.hpp"
#include "db/files.hpp"

namespace qp::chats {

namespace {

constexpr const char* kRequestInvalid = "CHAT_CACHE_REQUEST_INVALID";
constexpr const char* kDirectoryFailed = "CHAT_CACHE_DIRECTORY_FAILED:";
constexpr const char* kCopyFailed = "CHAT_CACHE_COPY_FAILED:";
constexpr const char* kSaveFailed = "Unable to save Telegram file: ";
constexpr const char* kFallbackSaveName = "telegram-file";
constexpr std::size_t kNamePartCharacters = 120;

// The last component of a path written as text, "." steps skipped; empty when there is none or it is "..".
std::string last_component(std::string_view text) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const auto part = text.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    return last == ".." ? std::string() : std::string(last);
}

std::string name_part(const std::string& file_name) {
    const auto component = first_characters(last_component(trim_white_space(file_name)), kNamePartCharacters);
    std::string part;
    for (std::size_t i = 0; i < component.size();) {
        const auto character = decode_utf8(component, i);
        const auto c = character.code_point;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        part.push_back(kept ? static_cast<char>(c) : '_');
        i += character.length;
    }
    return part;
}

// The size of a regular file; 0 when it is not one or cannot be read. The link itself is looked at for
// the cache file, so a link planted there is never taken for a copy.
std::uintmax_t regular_file_size(const std::filesystem::path& path, bool follow_links) {
    struct stat info {};
    const int done = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (done != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

// Fills a temporary file with a copy of the source's bytes. The copy takes the source's mode, unless it
// is to stay private.
db::FileFiller copy_of(const std::filesystem::path& source, bool private_copy) {
    return [source, private_copy](const std::filesystem::path& temporary) -> Status {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
        if (!error && private_copy) {
            fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
        }
        if (error) return fail(error.message());
        return ok();
    };
}

}  // namespace

Json to_json(const ChatCachedFile& file) { return write_record(file); }

namespace {

// The text after the last "." of a file name, "" when there is none. A name that is only an extension
// (".jpg") has that extension, unlike std::filesystem's reading of it as a hidden file without one.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace

std::string cache_file_name(const ChatCacheRequest& request, const std::filesystem::path& downloaded) {
    const auto id = std::to_string(request.file_id);
    auto part = name_part(request.file_name);
    // A name made only of an extension names nothing: the kind names the file, with the extension.
    const bool only_extension = part.rfind('.') == 0;
    if (!part.empty() && !only_extension) return id + "-" + part;
    auto extension = extension_of(downloaded.filename().string());
    if (extension.empty() && only_extension) extension = extension_of(part);
    if (!extension.empty()) return id + "-" + request.kind + "." + extension;
    return id + "-" + request.kind;
}

Result<ChatCachedFile> cache_chat_file(const telegram::ChatFiles& files, const std::filesystem::path& data_directory,
                                       std::int64_t account_id, const ChatCacheRequest& request) {
    if (request.file_id < 1 || (request.kind != "photo" && request.kind != "video")) return fail(kRequestInvalid);
    const std::filesystem::path downloaded = QP_TRY(files.download_chat_file(account_id, request.file_id));

    // The cache holds other people's photos and videos: private, as the data directory is.
    const auto cache_root = data_directory / "media-cache";
    const auto folder = cache_root / std::to_string(account_id);
    for (const auto& directory : {cache_root, folder}) {
        if (auto made = db::create_private_directory(directory); !made) return fail(kDirectoryFailed + made.error());
    }
    const auto target = folder / cache_file_name(request, downloaded);

    // Contents are not compared: a copy of the same size is taken to be this file.
    const auto size = regular_file_size(downloaded, true);
    if (size == 0 || regular_file_size(target, false) != size) {
        if (auto copied = db::replace_file_atomically(data_directory, target, copy_of(downloaded, true),
                                                      {.own_area = "media-cache"}); !copied) {
            return fail(kCopyFailed + copied.error());
        }
    }
    return ChatCachedFile{request.file_id, db::path_text(target)};
}

Result<std::vector<ChatCachedFile>> cache_chat_media(const telegram::ChatFiles& files,
                                                     const std::filesystem::path& data_directory,
                                                     std::int64_t account_id,
                                                     const std::vector<ChatCacheRequest>& requests) {
    std::vector<ChatCachedFile> cached;
    cached.reserve(requests.size());
    for (const auto& request : requests) {
        cached.push_back(QP_TRY(cache_chat_file(files, data_directory, account_id, request)));
    }
    return cached;
}

std::string suggested_save_name(const std::string& file_name) {
    const auto component = last_component(trim_white_space(file_name));
    std::string name;
    for (std::size_t i = 0; i < component.size();) {
        const auto character = decode_utf8(component, i);
        if (!is_unicode_control(character.code_point)) name.append(component, i, character.length);
        i += character.length;
    }
    if (name.empty() || name == "." || name == "..") return kFallbackSaveName;
    return name;
}

Status save_downloaded_file(const std::filesystem::path& data_directory, const std::filesystem::path& downloaded,
                            const std::filesystem::path& target) {
    if (auto saved = db::replace_file_atomically(data_directory, target, copy_of(downloaded, false)); !saved) {
        return fail(kSaveFailed + saved.error());
    }
    return ok();
}

}  // namespace qp::chats
