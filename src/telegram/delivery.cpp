// Campaign delivery: one text or one file into a chat through a signed-in account, reported as sent only
// once Telegram has confirmed the message.
#include "telegram/delivery.hpp"

#include <limits>
#include <mutex>
#include <vector>

#include "common/clock.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/send_outcomes.hpp"
#include "telegram/td_values.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool update_required(const TelegramInner& state) { return state.options.update && state.options.update->required(); }

// Falls back to "0" when there is no message or its id cannot be read as an integer, so a
// confirmed send is not turned into a failure for want of an id.
std::string id_text(const Json* message) {
    const auto* id = message != nullptr ? member(*message, "id") : nullptr;
    const auto value = id != nullptr ? json_int64(*id) : std::nullopt;
    return value ? std::to_string(*value) : std::string("0");
}

// Reading Markdown needs neither an account nor a round trip: TDLib does it on the calling thread, which
// takes it off the path of every campaign message.
Result<Json> parse_markdown(const TelegramInner& state, const std::string& text) {
    return execute_now(state, Json{{"@type", "parseMarkdown"}, {"text", formatted_text(text)}});
}

// A message as TDLib answered a send: followed to its verdict while still pending.
void settle_message(TelegramInner& state, std::int64_t account_id, Json answer, Completion done) {
    // The sending state decides between three ends: pending is handed to the outcome tracking,
    // failed completes at once with TDLib's error, and anything else, including no state at all,
    // completes with the message itself. Each path uses up done exactly once.
    const auto* sending = member(answer, "sending_state");
    const auto* sending_type = sending != nullptr ? member(*sending, "@type") : nullptr;
    const std::string type = sending_type != nullptr && sending_type->is_string() ? sending_type->get<std::string>()
                                                                                   : std::string();
    if (type == "messageSendingStatePending") {
        const auto* chat = member(answer, "chat_id");
        const auto* id = member(answer, "id");
        const auto chat_value = chat != nullptr ? json_int64(*chat) : std::nullopt;
        const auto id_value = id != nullptr ? json_int64(*id) : std::nullopt;
        // Account, chat and message id together form the key under which the outcome is awaited.
        // With one of them missing no outcome could be matched to this message, so the caller gets
        // an error now and does not wait.
        if (!chat_value || !id_value) {
            return done(fail(kRequestFailedPrefix + std::string("the pending message could not be followed")));
        }
        return follow_send_outcome(state, SendKey{account_id, *chat_value, *id_value}, std::move(done));
    }
    if (type == "messageSendingStateFailed") {
        // A failed state without an error object still has to end in a failure, so an empty object
        // stands in for it.
        const auto* error = member(*sending, "error");
        return done(fail(tdlib_request_error(error != nullptr ? *error : Json::object())));
    }
    // No sending state: the message is already on the server.
    done(std::move(answer));
}

// Sends a request whose answer holds pending messages and hands the answer to follow on the receiver
// thread, which has just registered those messages; a failed request goes to done directly.
void send_and_follow(TelegramInner& state, std::int64_t account_id, Json request, Completion done,
                     std::function<void(TelegramInner&, Json, Completion)> follow) {
    start_request(state, account_id, std::move(request), true,
                  [weak = state.weak_from_this(), done = std::move(done), follow = std::move(follow)](
                      Result<Json> answer) mutable {
                      auto strong = weak.lock();
                      // Two cases end here: a failed request passes its own error on, and an
                      // answer that arrives after the state is gone becomes kNotConnectedText. The
                      // weak pointer keeps a request in flight from holding the state alive.
                      if (!answer || !strong) return done(answer ? Result<Json>(fail(kNotConnectedText)) : std::move(answer));
                      follow(*strong, std::move(*answer), std::move(done));
                  });
}

void deliver_message(TelegramInner& state, std::int64_t account_id, Json send_message, Completion done) {
    send_and_follow(state, account_id, std::move(send_message), std::move(done),
                    [account_id](TelegramInner& strong, Json answer, Completion finish) {
                        settle_message(strong, account_id, std::move(answer), std::move(finish));
                    });
}

// Every copy of a forward is followed to its verdict, even after one failed, so that none is left waiting;
// the answer comes once the last one is settled.
void settle_copies(TelegramInner& state, std::int64_t account_id, const Json& answer, Completion done) {
    const auto* messages = member(answer, "messages");
    // An answer without a messages array leaves nothing to follow and completes with null, which
    // is a success and not an error.
    if (messages == nullptr || !messages->is_array()) return done(Json(nullptr));
    // Shared by the completions of all copies, which may finish in any order and after this
    // function has returned. An empty slot in settled is a copy still waiting; a filled one holds
    // its message or its error.
    struct Copies {
        std::mutex mutex;
        std::vector<std::optional<Result<Json>>> settled;
        std::size_t remaining = 0;
        Completion done;
    };
    auto copies = std::make_shared<Copies>();
    copies->settled.resize(messages->size());
    // The full count is set before the first copy is looked at, because settle_message may
    // complete on the spot. Counting up inside the loop could reach zero after the first copy and
    // answer too early.
    copies->remaining = messages->size();
    copies->done = std::move(done);
    // With no copies settle_one would not run at all, so the empty list has to be answered here.
    if (copies->remaining == 0) return copies->done(Json::array());
    auto settle_one = [copies](std::size_t index, Result<Json> outcome) {
        {
            // The lock guards the slot and the countdown together, so exactly one caller sees
            // zero. That caller goes on without the lock: all slots are filled by then, and done
            // must not run while the mutex is held.
            std::lock_guard lock(copies->mutex);
            copies->settled[index] = std::move(outcome);
            if (--copies->remaining > 0) return;
        }
        Json settled = Json::array();
        // The error reported is the first by position, not by time: if copy 2 fails first and copy
        // 1 later, the caller gets the error of copy 1. One error fails the whole answer, and the
        // messages that did go out are then not returned.
        std::optional<std::string> first_error;
        for (auto& copy : copies->settled) {
            if (!*copy) {
                if (!first_error) first_error = copy->error();
                settled.push_back(nullptr);
            } else {
                settled.push_back(std::move(**copy));
            }
        }
        copies->done(first_error ? Result<Json>(fail(*first_error)) : Result<Json>(std::move(settled)));
    };
    for (std::size_t index = 0; index < messages->size(); ++index) {
        const auto& message = (*messages)[index];
        // A copy TDLib could not make stays null.
        if (!message.is_object()) {
            // A null counts as settled without an error, so an answer of one message and one null
            // still succeeds, with an array of two entries in the same order.
            settle_one(index, Json(nullptr));
            continue;
        }
        settle_message(state, account_id, message,
                       [settle_one, index](Result<Json> outcome) { settle_one(index, std::move(outcome)); });
    }
}

void forward_and_follow(TelegramInner& state, std::int64_t account_id, Json forward, Completion done) {
    send_and_follow(state, account_id, std::move(forward), std::move(done),
                    [account_id](TelegramInner& strong, Json answer, Completion finish) {
                        settle_copies(strong, account_id, answer, std::move(finish));
                    });
}

// Blocks the calling thread until the message has its verdict, then returns its id as text. The
// content is moved into the request, so the starting function can serve for one send only.
Result<std::string> deliver(TelegramInner& state, std::int64_t account_id, std::int64_t chat_id, Json content) {
    const auto message = QP_TRY(wait_for([&](Completion done) {
        deliver_message(state, account_id, send_message_request(chat_id, std::move(content)), std::move(done));
    }));
    return id_text(&message);
}

}  // namespace

std::optional<std::int64_t> parse_decimal_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both an empty text and a sign standing alone.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The lowest value is
        // -9223372036854775808, so at -922337203685477580 a further 8 gives the limit
        // -922337203685477580 and passes, landing exactly on the lowest value. A further 9 gives
        // the limit -922337203685477579, because division rounds toward zero, and is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits: "-9223372036854775808" was returned
    // above, while the same digits without the minus are refused here.
    if (value == lowest) return std::nullopt;
    return -value;
}

// Expects the bare extension: "JPG" becomes "jpg" and goes as a photo, but ".jpg" or "image/jpeg"
// matches nothing and goes as a document.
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

// The text is taken literally: with an empty entities list, markup characters in it are shown as
// typed.
Json formatted_text(const std::string& text) {
    return Json{{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}};
}

// Takes the formatted text as it is, whether it came from formatted_text or from the Markdown
// parser. A draft the operator has in the chat is kept, because clear_draft is false.
Json text_content(Json formatted) {
    return Json{{"@type", "inputMessageText"},
                {"text", std::move(formatted)},
                {"link_preview_options", nullptr},
                {"clear_draft", false}};
}

// Each kind wraps the same local file in its own TDLib type, and the field names differ with it,
// so a new kind needs its own case here as well as in attachment_kind. Sizes and durations are
// sent as 0 because the file is not opened here.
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
        // Leaves the switch for the return below, which therefore also serves as the fallback and
        // gives every path a value.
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

// TDLib takes a list of ids even for one message, hence the explicit one-element array.
Json delete_message_request(std::int64_t chat_id, std::int64_t message_id) {
    return Json{{"@type", "deleteMessages"}, {"chat_id", chat_id}, {"message_ids", Json::array({message_id})}, {"revoke", true}};
}

Json send_message_request(std::int64_t chat_id, Json content) {
    return Json{{"@type", "sendMessage"},        {"chat_id", chat_id},   {"topic_id", nullptr},
                {"reply_to", nullptr},           {"options", nullptr},   {"reply_markup", nullptr},
                {"input_message_content", std::move(content)}};
}

// The update check and the chat id check both come before any request, so a refused call leaves
// nothing behind in Telegram. The id returned is that of the message after its verdict.
Result<std::string> TelegramService::send_campaign_text(std::int64_t account_id, const std::string& chat_id,
                                                        const std::string& text) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    // Markup TDLib cannot read is not a reason to drop the message: it then goes out as plain text.
    Json body = formatted_text(text);
    // The plain body is built first and replaced only when parsing succeeds; the parse error
    // itself is dropped.
    if (auto parsed = parse_markdown(state, text)) body = std::move(*parsed);
    return deliver(state, account_id, *chat, text_content(std::move(body)));
}

// Nothing is sent, so the update check of the sending methods does not apply, and the account id
// goes unused.
Result<Json> TelegramService::parse_campaign_markdown(std::int64_t, const std::string& text) const {
    return parse_markdown(ready(), text);
}

// Accepts a text already in TDLib's formatted form, such as the result of parse_campaign_markdown,
// so one parse can serve many chats. It is not parsed again.
Result<std::string> TelegramService::send_campaign_formatted(std::int64_t account_id, const std::string& chat_id,
                                                             const Json& formatted) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    return deliver(state, account_id, *chat, text_content(formatted));
}

// Unlike the text of send_campaign_text, the caption is not read as Markdown. The media type alone
// picks the kind of message; neither the path nor the file's content is consulted.
Result<std::string> TelegramService::send_campaign_attachment(std::int64_t account_id, const std::string& chat_id,
                                                              const std::string& path, const std::string& caption,
                                                              const std::string& media_type) const {
    auto& state = ready();
    if (update_required(state)) return fail(update::kUpdateRequiredText);
    const auto chat = parse_decimal_id(chat_id);
    if (!chat) return fail(kCampaignChatIdInvalid);
    return deliver(state, account_id, *chat, attachment_content(attachment_kind(media_type), path, caption));
}

// Takes a complete sendMessage request and returns the whole settled message instead of its id.
// The update check and the chat id rule belong to the campaign methods and are not applied here.
Result<Json> TelegramService::send_confirmed(std::int64_t account_id, Json send_message) const {
    auto& state = ready();
    return wait_for([&](Completion done) { deliver_message(state, account_id, std::move(send_message), std::move(done)); });
}

// On success gives one entry for each copy in the order of TDLib's answer, and waits for the
// slowest of them.
Result<Json> TelegramService::forward_confirmed(std::int64_t account_id, Json forward_messages) const {
    auto& state = ready();
    return wait_for([&](Completion done) { forward_and_follow(state, account_id, std::move(forward_messages), std::move(done)); });
}

// Follows the same path as send_confirmed but without blocking the caller: the verdict goes to
// reply, wrapped by continue_on_executor, where the other method would wake its waiting thread.
void TelegramService::send_confirmed_async(std::int64_t account_id, Json send_message, Reply reply) const {
    auto& state = ready();
    deliver_message(state, account_id, std::move(send_message), continue_on_executor(state, std::move(reply)));
}

// The reply comes once for the whole forward, after the last copy is settled, and not once for
// each copy.
void TelegramService::forward_confirmed_async(std::int64_t account_id, Json forward_messages, Reply reply) const {
    auto& state = ready();
    forward_and_follow(state, account_id, std::move(forward_messages), continue_on_executor(state, std::move(reply)));
}

// Both ids are checked before the request, each with its own error code, so a malformed one costs
// no round trip. A failed deletion is returned to the caller.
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
