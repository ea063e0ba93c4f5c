// Changing one existing message: editing its text or caption, deleting it, forwarding it into another chat
// of the same account. Each refuses while a mandatory update is pending, before looking at any argument.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chats/chat_message.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

inline constexpr const char* kEditNotAllowed = "CHAT_MESSAGE_EDIT_NOT_ALLOWED";
inline constexpr const char* kDeleteNotAllowed = "CHAT_MESSAGE_DELETE_NOT_ALLOWED";
inline constexpr const char* kForwardFailed = "CHAT_FORWARD_FAILED:Telegram did not forward the message";

// Replaces the text, or the caption of a media message, with plain text (formatting is dropped, a caption
// goes below the media). Refused when TDLib says the message cannot be edited; when TDLib cannot say, the
// edit is sent and TDLib answers for it. The answer is the edited message, read.
Result<ChatMessage> edit_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                      std::int64_t account_id, const std::string& chat_id,
                                      const std::string& message_id, const std::string& text);

// Deletes for everybody when TDLib allows it, otherwise only for the account; the caller's revoke flag
// counts only when TDLib cannot say what the message allows.
Status delete_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                           std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                           bool revoke);

// A real forward (caption kept, no copy), successful only once Telegram has confirmed the forwarded copy.
Status forward_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                            std::int64_t account_id, const std::string& from_chat_id, const std::string& message_id,
                            const std::string& target_chat_id);
// The same without a thread waiting for the verdicts: returns once the forward is on its way (or refused by
// the checks, answered at once); reply follows with the same answer. The reply needs nothing of telegram,
// which is only used before this returns.
void forward_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                          std::int64_t account_id, const std::string& from_chat_id, const std::string& message_id,
                          const std::string& target_chat_id, std::function<void(Status)> reply);

}  // namespace qp::chats
