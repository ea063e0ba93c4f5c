// The files of chat messages on the operator's computer: copies of photos and videos under readable
// names in the media cache ("media-cache/<account id>" in the data directory), which the page shows,
// and a downloaded file saved where the operator chose. Every copy is written beside its target and
// renamed into place, so a reader (the page, a second batch) sees the old file or the whole new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"

namespace qp::chats {

struct ChatCacheRequest {
    std::int64_t file_id = 0;
    std::string kind;  // "photo" or "video", exactly
    std::string file_name;

    static constexpr auto fields() {
        return std::tuple{field("fileId", &ChatCacheRequest::file_id), field("kind", &ChatCacheRequest::kind),
                          field("fileName", &ChatCacheRequest::file_name)};
    }
};

struct ChatCachedFile {
    std::int64_t file_id = 0;
    std::string path;

    static constexpr auto fields() {
        return std::tuple{field("fileId", &ChatCachedFile::file_id), field("path", &ChatCachedFile::path)};
    }
};

Json to_json(const ChatCachedFile& file);

// "<id>-<name part>", where the name part is the last component of the trimmed file name with every
// character but ASCII letters, digits, "-", "." and "_" turned into "_" (at most 120); without a name
// part "<id>-<kind>.<extension of the download>", or "<id>-<kind>" when the download has none.
std::string cache_file_name(const ChatCacheRequest& request, const std::filesystem::path& downloaded);

// Downloads the file and copies it into the account's cache folder, unless a regular file of the same,
// non-zero size is there already.
Result<ChatCachedFile> cache_chat_file(const telegram::ChatFiles& files, const std::filesystem::path& data_directory,
                                       std::int64_t account_id, const ChatCacheRequest& request);

// One file after another, in request order; the first failure is the answer, and the copies made
// before it stay.
Result<std::vector<ChatCachedFile>> cache_chat_media(const telegram::ChatFiles& files,
                                                     const std::filesystem::path& data_directory,
                                                     std::int64_t account_id,
                                                     const std::vector<ChatCacheRequest>& requests);

// The name the save dialog suggests: the last component of the trimmed name without control
// characters, or "telegram-file" when that leaves nothing, "." or "..". A sender's name never brings a
// folder or a control character into the operator's chooser.
std::string suggested_save_name(const std::string& file_name);

// Copies a downloaded file to the absolute path the operator chose. Only an absent path or a regular
// file is replaced; anything else stays as it was. Fails with "Unable to save Telegram file: " and why.
Status save_downloaded_file(const std::filesystem::path& data_directory, const std::filesystem::path& downloaded,
                            const std::filesystem::path& target);

}  // namespace qp::chats
