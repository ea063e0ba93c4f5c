// What the chat workspace lets the desktop open: links of messages in the browser, and attachments the
// application itself downloaded or cached in their default application. Attachments come from strangers,
// so nothing that could run is ever opened, whatever the page asks.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace qp::chats {

// The trimmed link when it is an "http://" or "https://" address (scheme in small letters) of at most
// 2,048 bytes without white space; otherwise "CHAT_LINK_INVALID".
Result<std::string> checked_chat_link(const std::string& url);

// The resolved path (symbolic links followed) when it names a regular file in the media cache or in an
// account's TDLib files folder of this data directory, has no execute bit and no extension of a program
// or launcher; otherwise "CHAT_FILE_UNAVAILABLE".
Result<std::filesystem::path> openable_attachment(const std::filesystem::path& data_directory,
                                                  const std::string& path);

}  // namespace qp::chats
