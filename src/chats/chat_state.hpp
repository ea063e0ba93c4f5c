// Chat state without sending a message (read, typing, open and close, mute, pin in a list) and the pins and
// reactions of one message. Every operation drops TDLib's answer: the new state comes back as updates.
// Reading, typing, opening, closing and listing reactions ignore the mandatory-update flag; the others
// refuse while it is set, before looking at any argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

inline constexpr const char* kNotificationSettingsUnavailable = "CHAT_NOTIFICATION_SETTINGS_UNAVAILABLE";
inline constexpr const char* kNotificationSettingsInvalid = "CHAT_NOTIFICATION_SETTINGS_INVALID";
inline constexpr const char* kMessagePinNotAllowed = "CHAT_MESSAGE_PIN_NOT_ALLOWED";
inline constexpr const char* kReactionInvalid = "CHAT_REACTION_INVALID";
// The most reactions the page is offered for one message.
inline constexpr std::size_t kReactionListLimit = 24;

Status mark_chat_read(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id,
                      const std::string& message_id);
// Sent on every call: the page decides how often.
Status set_chat_typing(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id,
                       bool typing);
Status open_workspace_chat(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id);
Status close_workspace_chat(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id);
// Sends the chat's own notification settings back with only the mute changed: for good, or not at all.
Status set_chat_muted(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                      std::int64_t account_id, const std::string& chat_id, bool muted);
// Pins or unpins the chat in the archive list or in the main list; it moves nothing between the lists.
Status set_chat_pinned(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                       std::int64_t account_id, const std::string& chat_id, bool archived, bool pinned);

// Pinning and unpinning both need TDLib's word that the message can be pinned.
Status set_chat_message_pinned(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                               std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                               bool pinned);
// The emoji reactions the message takes: top, then recent, then popular, each once, at most 24.
Result<std::vector<std::string>> available_chat_reactions(const telegram::Requests& telegram,
                                                          std::int64_t account_id, const std::string& chat_id,
                                                          const std::string& message_id);
// The account's own emoji reaction, added or removed.
Status set_chat_message_reaction(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                 std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                                 const std::string& emoji, bool remove);

// The emoji texts of an availableReactions answer, as available_chat_reactions lists them.
std::vector<std::string> reaction_emoji(const Json& available_reactions);
// The emoji without surrounding white space; refused when empty, longer than 16 code points or holding a
// control character.
Result<std::string> checked_reaction(const std::string& emoji);

}  // namespace qp::chats
