/*
 * Edits, deletes and forwards one message by building TDLib requests as JSON and sending them
 * through telegram::Requests. Each action first passes gated_message_target, which turns the id
 * texts into the MessageTarget that later requests are built from. Edit and delete then ask for
 * the message's properties and go on even when that question fails. Both forward functions share
 * forward_request before the call and forwarded after it, so the waiting and the asynchronous form
 * apply the same checks and reach the same verdict.
 */
#include "chats/message_changes.hpp"

#include <array>
#include <optional>

#include "chats/lenient.hpp"
#include "chats/message_target.hpp"
#include "chats/sending.hpp"
#include "telegram/delivery.hpp"

namespace qp::chats {

namespace {

// The content types whose words are a caption.
constexpr std::array<std::string_view, 6> kCaptionTypes = {"messagePhoto",    "messageVideo",     "messageAudio",
                                                           "messageDocument", "messageAnimation", "messageVoiceNote"};

// The message's properties, or nothing when TDLib could not give them.
std::optional<Json> properties(const telegram::Requests& telegram, std::int64_t account_id,
                               const MessageTarget& target) {
    // The error is dropped here: nullopt means "not known", which callers treat differently from a
    // property that is false.
    auto answer = telegram.request(account_id, target.request("getMessageProperties"));
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

// No value at the pointer counts as false, so an answer lacking "/can_be_edited" refuses an edit,
// while no answer at all lets it go on.
bool allows(const Json& properties, const char* pointer) {
    return lenient::bool_at(&properties, pointer).value_or(false);
}

bool is_caption_type(const Json& message) {
    const auto type = lenient::text_at(&message, "/content/@type");
    if (!type) return false;
    for (const auto caption_type : kCaptionTypes) {
        if (*type == caption_type) return true;
    }
    return false;
}

// The type in the message as it was read picks the method: "messagePhoto" leads to
// editMessageCaption, while "messageText", like a type outside kCaptionTypes or an unreadable one,
// leads to editMessageText.
Json edit_request(const Json& message, const MessageTarget& target, const std::string& text) {
    if (is_caption_type(message)) {
        auto request = target.request("editMessageCaption");
        request["reply_markup"] = nullptr;
        request["caption"] = telegram::formatted_text(text);
        request["show_caption_above_media"] = false;
        return request;
    }
    auto request = target.request("editMessageText");
    request["reply_markup"] = nullptr;
    request["input_message_content"] = telegram::text_content(telegram::formatted_text(text));
    return request;
}

}  // namespace

Result<ChatMessage> edit_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                      std::int64_t account_id, const std::string& chat_id,
                                      const std::string& message_id, const std::string& text) {
    const auto target = QP_TRY(gated_message_target(update, chat_id, message_id));
    // Read before the edit because edit_request needs the content type; if the message cannot be
    // read, nothing is sent to change it.
    const auto message = QP_TRY(telegram.request(account_id, target.request("getMessage")));
    if (const auto allowed = properties(telegram, account_id, target)) {
        if (!allows(*allowed, "/can_be_edited")) return fail(kEditNotAllowed);
    }
    const auto edited = QP_TRY(telegram.request(account_id, edit_request(message, target, text)));
    return confirmed_message(telegram, account_id, target.chat_id, edited);
}

Status delete_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                           std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                           bool revoke) {
    const auto target = QP_TRY(gated_message_target(update, chat_id, message_id));
    if (const auto allowed = properties(telegram, account_id, target)) {
        // Asked first, so it wins when both properties are true: a call with revoke false still
        // goes out with revoke true.
        if (allows(*allowed, "/can_be_deleted_for_all_users")) {
            revoke = true;
        } else if (allows(*allowed, "/can_be_deleted_only_for_self")) {
            revoke = false;
        } else {
            // Reached only when TDLib did answer and neither property is true; without an answer
            // the caller's flag passes through untouched.
            return fail(kDeleteNotAllowed);
        }
    }
    auto request = telegram::delete_message_request(target.chat_id, target.message_id);
    request["revoke"] = revoke;
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

namespace {

// The checks of forward_chat_message, in its order, and the request they lead to.
Result<Json> forward_request(const update::UpdateRuntime& update, const std::string& from_chat_id,
                             const std::string& message_id, const std::string& target_chat_id) {
    // The source goes through the gate, so a pending update is reported before a bad id, and a bad
    // source id before a bad target chat id.
    const auto source = QP_TRY(gated_message_target(update, from_chat_id, message_id));
    const auto target = QP_TRY(parse_id(target_chat_id, kChatIdInvalid));
    // Exactly one id is sent in message_ids, and forwarded relies on that when it expects exactly
    // one copy back.
    return Json{{"@type", "forwardMessages"},
                {"chat_id", target},
                {"topic_id", nullptr},
                {"from_chat_id", source.chat_id},
                {"message_ids", Json::array({source.message_id})},
                {"options", nullptr},
                {"send_copy", false},
                {"remove_caption", false}};
}

// TDLib answers without an error even when it could not forward: that copy is simply missing.
Status forwarded(const Result<Json>& copies) {
    QP_CHECK(copies);
    // Both [] and [null] fail here: the single entry has to be a message object to count as a
    // forwarded copy.
    if (!copies->is_array() || copies->size() != 1 || !copies->front().is_object()) return fail(kForwardFailed);
    return ok();
}

}  // namespace

Status forward_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                            std::int64_t account_id, const std::string& from_chat_id, const std::string& message_id,
                            const std::string& target_chat_id) {
    auto request = QP_TRY(forward_request(update, from_chat_id, message_id, target_chat_id));
    return forwarded(telegram.forward_confirmed(account_id, std::move(request)));
}

void forward_chat_message(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                          std::int64_t account_id, const std::string& from_chat_id, const std::string& message_id,
                          const std::string& target_chat_id, std::function<void(Status)> reply) {
    auto request = forward_request(update, from_chat_id, message_id, target_chat_id);
    // Runs reply on the calling thread, before this function returns, so the caller must be ready
    // for it by the time of the call.
    if (!request) return reply(fail(std::move(request).error()));
    // The callback owns reply and captures nothing else, since the reference parameters may be
    // gone when the copies arrive.
    telegram.forward_confirmed_async(account_id, std::move(*request),
                                     [reply = std::move(reply)](Result<Json> copies) { reply(forwarded(copies)); });
}

}  // namespace qp::chats
