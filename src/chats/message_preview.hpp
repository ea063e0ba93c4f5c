// The one-line text of a TDLib message, as the chat list and new-message notifications show it.
#pragma once

#include <string>

#include "common/json.hpp"

namespace qp::chats {

// The text of a text message or the caption of a media message, cut to its first 160 characters,
// when that is a non-empty string; otherwise a fixed word for the content's kind ("Photo", "GIF",
// ..., "Telegram message"). Reads only the message object; never fails.
std::string message_preview(const Json& message);

}  // namespace qp::chats
