/*
 * Builds the TDLib request that sends one picked file and sends it in one of two ways. Both
 * overloads of send_chat_attachment go through prepare_attachment_send, so they refuse the same
 * input in the same order. The blocking one then waits for the confirmed message and reads it; the
 * other hands the prepared result and the reply callback to send_prepared.
 */
#include "chats/attachments.hpp"

#include "chats/sending.hpp"

namespace qp::chats {

namespace {

// Changes only A to Z, whatever the locale; other bytes, those of UTF-8 characters included, stay
// as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text after the last dot of the file name; none for a name without a dot or whose only dot leads it.
std::string_view extension(std::string_view path) {
    // The folders are cut off first, so a dot in a folder name does not count: "/my.files/photo"
    // has no extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name such as ".jpg" therefore has no extension and goes as a document.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The checks of send_chat_attachment, in its order, and the request they lead to.
Result<PreparedSend> prepare_attachment_send(const update::UpdateRuntime& update, const PickedCheck& picked,
                                             const std::string& chat_id, const std::string& path,
                                             const std::string& caption,
                                             const std::optional<std::string>& reply_to_message_id) {
    if (update.required()) return fail(update::kUpdateRequiredText);
    const auto kind = chat_attachment_kind(path);
    // A bad chat id is reported before a bad reply target, and both before the file is checked.
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    const auto reply_to = QP_TRY(parse_reply_target(reply_to_message_id));
    // An empty PickedCheck refuses the file; calling it would throw std::bad_function_call.
    if (!picked || !picked(path)) return fail(kChatFileUnavailable);
    auto request = telegram::send_message_request(chat, telegram::attachment_content(kind, path, caption));
    if (reply_to) request["reply_to"] = reply_to_message(*reply_to);
    // The parsed chat id travels with the request because the blocking overload needs it again to
    // read the confirmed message.
    return PreparedSend{chat, std::move(request)};
}

}  // namespace

telegram::AttachmentKind chat_attachment_kind(std::string_view path) {
    const auto lowered = ascii_lower(extension(path));
    if (lowered == "jpg" || lowered == "jpeg" || lowered == "png" || lowered == "webp") {
        return telegram::AttachmentKind::Photo;
    }
    if (lowered == "mp4" || lowered == "mov" || lowered == "mkv" || lowered == "webm") {
        return telegram::AttachmentKind::Video;
    }
    return telegram::AttachmentKind::Document;
}

Result<ChatMessage> send_chat_attachment(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                         const PickedCheck& picked, std::int64_t account_id,
                                         const std::string& chat_id, const std::string& path,
                                         const std::string& caption,
                                         const std::optional<std::string>& reply_to_message_id) {
    // Only send.request is moved from on the next line, so send.chat_id is still valid after it.
    auto send = QP_TRY(prepare_attachment_send(update, picked, chat_id, path, caption, reply_to_message_id));
    const auto message = QP_TRY(telegram.send_confirmed(account_id, std::move(send.request)));
    return confirmed_message(telegram, account_id, send.chat_id, message);
}

void send_chat_attachment(std::shared_ptr<const telegram::Requests> telegram, const update::UpdateRuntime& update,
                          const PickedCheck& picked, std::int64_t account_id, const std::string& chat_id,
                          const std::string& path, const std::string& caption,
                          const std::optional<std::string>& reply_to_message_id, MessageReply reply) {
    // The Result is passed on unopened, so a refusal reaches send_prepared too; this overload has
    // no return value to report it with. update and picked are used only while preparing and need
    // not outlive the call.
    send_prepared(std::move(telegram), account_id,
                  prepare_attachment_send(update, picked, chat_id, path, caption, reply_to_message_id),
                  std::move(reply));
}

}  // namespace qp::chats
