// Campaign delivery: one text or one file into a chat through a signed-in account, reported as sent only
// once Telegram has confirmed the message.
#include "telegram/delivery.hpp"

#include <limits>

#include "common/clock.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/send_outcomes.hpp"
#include "telegram/td_values.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram {

namespace {

constexpr const char* kNotConnected = "The Telegram account is not connected to TDLib. Reconnect it first.";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool update_required(const TelegramInner& state) { return state.options.update && state.options.update->required(); }

std::string id_text(const Json* message) {
    const auto* id = message != nullptr ? member(*message, "id") : nullptr;
    const auto value = id != nullptr ? json_int64(*id) : std::nullopt;
    return value ? std::to_string(*value) : std::string("0");
}

std::shared_ptr<SendExpectation> take_expectation(TelegramInner& state, const SendKey& key, bool erase) {
    std::lock_guard lock(state.sends.mutex);
    const auto it = state.sends.map.find(key);
    if (it == state.sends.map.end()) return nullptr;
    auto expectation = it->second;
    if (erase) state.sends.map.erase(it);
    return expectation;
}

// The confirmed message, under the id the server gave it.
Result<Json> verdict(const Json& outcome) {
    const auto* type = member(outcome, "@type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "updateMessageSendSucceeded") {
        const auto* message = member(outcome, "message");
        return message != nullptr && message->is_object() ? *message : Json::object();
    }
    const Json* error = member(outcome, "error");
    if (error == nullptr || !error->is_object()) error = at_pointer(outcome, "/message/sending_state/error");
    return fail(tdlib_request_error(error != nullptr ? *error : Json::object()));
}

// Waits for Telegram's verdict on a pending message. The wait restarts whenever one of the message's
// files uploads further, so a large file is not given up while it is still moving.
Result<Json> await_verdict(TelegramInner& state, const SendKey& key) {
    auto expectation = take_expectation(state, key, false);
    if (!expectation) return fail(kRequestFailedPrefix + std::string("the pending message could not be followed"));
    const auto& clock = *state.options.clock;
    const auto timeout = state.options.send_outcome_timeout;
    std::unique_lock lock(expectation->mutex);
    auto seen = expectation->progress;
    auto deadline = clock.steady_now() + timeout;
    while (!expectation->outcome && !expectation->client_released) {
        const bool changed = clock.wait_until(lock, expectation->changed, deadline, [&] {
            return expectation->outcome || expectation->client_released || expectation->progress != seen;
        });
        if (expectation->progress != seen) {
            seen = expectation->progress;
            deadline = clock.steady_now() + timeout;
        } else if (!changed) {
            break;
        }
    }
    lock.unlock();
    (void)take_expectation(state, key, true);
    // A verdict routed between the give-up and the removal still counts.
    lock.lock();
    if (expectation->outcome) return verdict(*expectation->outcome);
    if (expectation->client_released) return fail(kNotConnected);
    lock.unlock();
    // Take the message back so that it cannot reach the recipient after it was reported as failed.
    auto withdraw = delete_message_request(key.chat_id, key.message_id);
    withdraw["@extra"] = {{"action", "cancel_unconfirmed_send"}};
    (void)send_from_service(state, key.account_id, withdraw);
    return fail(kRequestTimeout);
}

// A message as TDLib answered a send: followed to its verdict while still pending.
Result<Json> settle_message(TelegramInner& state, std::int64_t account_id, Json answer) {
    const auto* sending = member(answer, "sending_state");
    const auto* sending_type = sending != nullptr ? member(*sending, "@type") : nullptr;
    const std::string type = sending_type != nullptr && sending_type->is_string() ? sending_type->get<std::string>()
                                                                                   : std::string();
    if (type == "messageSendingStatePending") {
        const auto* chat = member(answer, "chat_id");
        const auto* id = member(answer, "id");
        const auto chat_value = chat != nullptr ? json_int64(*chat) : std::nullopt;
        const auto id_value = id != nullptr ? json_int64(*id) : std::nullopt;
        if (!chat_value || !id_value) {
            return fail(kRequestFailedPrefix + std::string("the pending message could not be followed"));
        }
        return await_verdict(state, SendKey{account_id, *chat_value, *id_value});
    }
    if (type == "messageSendingStateFailed") {
        const auto* error = member(*sending, "error");
        return fail(tdlib_request_error(error != nullptr ? *error : Json::object()));
    }
    // No sending state: the message is already on the server.
    return answer;
}

Result<Json> deliver_message(TelegramInner& state, std::int64_t account_id, Json send_message) {
    return settle_message(state, account_id, QP_TRY(await_answer(state, account_id, std::move(send_message), true)));
}

Result<std::string> deliver(TelegramInner& state, std::int64_t account_id, std::int64_t chat_id, Json content) {
    const auto message = QP_TRY(deliver_message(state, account_id, send_message_request(chat_id, std::move(content))));
    return id_text(&message);
}

}  // namespace

std::optional<std::int64_t> parse_decimal_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return -value;
}

AttachmentKind attachment_kind(std::string_view media_type) {
    std::string lowered;
    for (char c : media_type) lowered.push_back(ascii_lower(c));
    if (lowered == "jpg" || lowered == "jpeg" || lowered == "png" || lowered == "webp") return AttachmentKind::Photo;
    if (lowered == "gif") return AttachmentKind::Animation;
    if (lowered == "mp4" || lowered == "mov") return AttachmentKind::Video;
    if (lowered == "mp3" || lowered == "m4a" || lowered == "wav" || lowered == "ogg" || lowered == "flac") {
        return AttachmentKind::Audio;
    }
    return AttachmentKind::Document;
}

Json formatted_text(const std::string& text) {
    return Json{{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}};
}

Json text_content(Json formatted) {
    return Json{{"@type", "inputMessageText"},
                {"text", std::move(formatted)},
                {"link_preview_options", nullptr},
                {"clear_draft", false}};
}

Json attachment_content(AttachmentKind kind, const std::string& path, const std::string& caption) {
    const Json file = {{"@type", "inputFileLocal"}, {"path", path}};
    const Json text = formatted_text(caption);
    const Json none = nullptr;
    switch (kind) {
        case AttachmentKind::Photo:
            return Json{{"@type", "inputMessagePhoto"},
                        {"photo",
                         {{"@type", "inputPhoto"},
                          {"photo", file},
                          {"thumbnail", none},
                          {"video", none},
                          {"added_sticker_file_ids", Json::array()},
                          {"width", 0},
                          {"height", 0}}},
                        {"caption", text},
                        {"show_caption_above_media", false},
                        {"self_destruct_type", none},
                        {"has_spoiler", false}};
        case AttachmentKind::Video:
            return Json{{"@type", "inputMessageVideo"},
                        {"video",
                         {{"@type", "inputVideo"},
                          {"video", file},
                          {"thumbnail", none},
                          {"cover", none},
                          {"start_timestamp", 0},
                          {"added_sticker_file_ids", Json::array()},
                          {"duration", 0},
                          {"width", 0},
                          {"height", 0},
                          {"supports_streaming", true}}},
                        {"caption", text},
                        {"show_caption_above_media", false},
                        {"self_destruct_type", none},
                        {"has_spoiler", false}};
        case AttachmentKind::Animation:
            return Json{{"@type", "inputMessageAnimation"},
                        {"animation",
                         {{"@type", "inputAnimation"},
                          {"animation", file},
                          {"thumbnail", none},
                          {"added_sticker_file_ids", Json::array()},
                          {"duration", 0},
                          {"width", 0},
                          {"height", 0}}},
                        {"caption", text},
                        {"show_caption_above_media", false},
                        {"has_spoiler", false}};
        case AttachmentKind::Audio:
            return Json{{"@type", "inputMessageAudio"},
                        {"audio",
                         {{"@type", "inputAudio"},
                          {"audio", file},
                          {"album_cover_thumbnail", none},
                          {"duration", 0},
                          {"title", ""},
                          {"performer", ""}}},
                        {"caption", text}};
        case AttachmentKind::Document:
            break;
    }
    return Json{{"@type", "inputMessageDocument"},
                {"document",
                 {{"@type", "inputDocument"},
                  {"document", file},
                  {"thumbnail", none},
                  {"disable_content_type_detection", false}}},
                {"caption", text}};
}

Json delete_message_request(std::int64_t chat_id, std::int64_t message_id) {
    return Json{{"@type", "deleteMessages"}, {"chat_id", chat_id}, {"message_ids", Json::array({message_id})}, {"revoke", true}};
}

Json send_message_request(std::int64_t chat_id, Json content) {
    return Json{{"@type", "sendMessage"},        {"chat_id", chat_id},   {"topic_id", nullptr},
                {"reply_to", nullptr},           {"options", nullptr},   {"reply_markup", nullptr},
                {"input_message_content", std::move(content)}};
}

Result<std::string> TelegramService::send_campaign_text(std::int64_t account_id, const std::string& chat_id,
                                                        const std::string& text) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    // Markup TDLib cannot read is not a reason to drop the message: it then goes out as plain text.
    Json body = formatted_text(text);
    if (auto parsed = request(account_id, Json{{"@type", "parseMarkdown"}, {"text", formatted_text(text)}})) {
        parsed->erase("@extra");
        parsed->erase("@client_id");
        body = std::move(*parsed);
    }
    return deliver(state, account_id, *chat, text_content(std::move(body)));
}

Result<Json> TelegramService::parse_campaign_markdown(std::int64_t account_id, const std::string& text) const {
    auto parsed = QP_TRY(request(account_id, Json{{"@type", "parseMarkdown"}, {"text", formatted_text(text)}}));
    parsed.erase("@extra");
    parsed.erase("@client_id");
    return parsed;
}

Result<std::string> TelegramService::send_campaign_formatted(std::int64_t account_id, const std::string& chat_id,
                                                             const Json& formatted) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    return deliver(state, account_id, *chat, text_content(formatted));
}

Result<std::string> TelegramService::send_campaign_attachment(std::int64_t account_id, const std::string& chat_id,
                                                              const std::string& path, const std::string& caption,
                                                              const std::string& media_type) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    return deliver(state, account_id, *chat, attachment_content(attachment_kind(media_type), path, caption));
}

Result<Json> TelegramService::send_confirmed(std::int64_t account_id, Json send_message) const {
    return deliver_message(*inner_, account_id, std::move(send_message));
}

Result<Json> TelegramService::forward_confirmed(std::int64_t account_id, Json forward_messages) const {
    auto answer = QP_TRY(await_answer(*inner_, account_id, std::move(forward_messages), true));
    const auto* messages = member(answer, "messages");
    if (messages == nullptr || !messages->is_array()) return Json(nullptr);
    // Every copy is followed to its verdict, even after one failed, so that none is left waiting.
    Json settled = Json::array();
    std::optional<std::string> first_error;
    for (const auto& message : *messages) {
        if (!message.is_object()) {
            settled.push_back(nullptr);
            continue;
        }
        auto outcome = settle_message(*inner_, account_id, message);
        if (!outcome) {
            if (!first_error) first_error = outcome.error();
            settled.push_back(nullptr);
        } else {
            settled.push_back(std::move(*outcome));
        }
    }
    if (first_error) return fail(*first_error);
    return settled;
}

Status TelegramService::cancel_message(std::int64_t account_id, const std::string& chat_id,
                                       const std::string& message_id) const {
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    const auto message = parse_decimal_id(message_id);
    if (!message) return fail(kCampaignMessageIdInvalid);
    QP_CHECK(request(account_id, delete_message_request(*chat, *message)));
    return ok();
}

}  // namespace qp::telegram
