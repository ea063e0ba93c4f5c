/*
 * Carries out what a user does to messages and chats in the workspace: it reads the arguments,
 * then hands them to the chats module together with state.telegram and, in many cases,
 * state.update. Handlers that finish on their thread return a Result and wrap the operation in
 * run_chat_unit, which adds the command's prefix if the operation throws. Sending an attachment
 * and forwarding return nothing and answer later through the Answer they were given. Arguments are
 * read before the unit starts, so their errors do not get the unit's prefix.
 */
#include "commands/chat_action_commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "chats/attachments.hpp"
#include "chats/chat_state.hpp"
#include "chats/message_changes.hpp"
#include "commands/chat_commands.hpp"
#include "common/utf8.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// An operation without a value answers null.
Result<Json> answered(const Status& status) {
    // A failed status leaves here with its error text, so null is answered on success only.
    QP_CHECK(status);
    return Json(nullptr);
}

// Only what the attachment dialog returned in this run may be uploaded; without a shell nothing was picked.
chats::PickedCheck picked_files(const state::AppState& state) {
    // The returned check holds this pointer and not the state, so it may be called after the
    // function has returned, but the PickedFiles object has to live as long as the check does.
    const platform::PickedFiles* picked = state.shell != nullptr ? state.shell->picked_files : nullptr;
    // Without a list no path passes, so a missing shell blocks uploads instead of opening them to
    // any path.
    return [picked](const std::string& path) { return picked != nullptr && picked->allows(path); };
}

// Gathers the arguments so that they can be read with QP_TRY. The macro returns an error to the
// caller, which the handler itself, being void, could not do.
struct AttachmentSend {
    std::int64_t account_id = 0;
    std::string chat_id;
    std::string path;
    std::string caption;
    std::optional<std::string> reply_to;
};

Result<AttachmentSend> read_attachment_send(const Args& args) {
    AttachmentSend send;
    send.account_id = QP_TRY(args.i64("accountId"));
    send.chat_id = QP_TRY(args.text("chatId"));
    send.path = QP_TRY(args.text("path"));
    // The caption goes on as typed, while edit_chat_message trims its text.
    send.caption = QP_TRY(args.text("caption"));
    // The reply id may be left out, unlike the four fields before it.
    send.reply_to = QP_TRY(args.opt_text("replyToMessageId"));
    return send;
}

// Has two ways to answer: at once when an argument is bad, or later through the reply made by
// answer_message. The early return keeps them apart, so a refused command sends nothing.
void send_chat_attachment(const state::AppState& state, const Args& args, const Answer& answer) {
    const auto send = read_attachment_send(args);
    if (!send) return answer(fail(send.error()));
    // The operation can go on after this handler has returned, so it gets shared ownership of a
    // TelegramService constructed from state.telegram instead of a reference to the state's own.
    chats::send_chat_attachment(std::make_shared<const telegram::TelegramService>(state.telegram), state.update,
                                picked_files(state), send->account_id, send->chat_id, send->path, send->caption,
                                send->reply_to, answer_message(answer, "CHAT_ATTACHMENT_SEND_FAILED:"));
}

// Trims and then edits, so "  done " is sent as "done". It answers the message that the operation
// returns, unlike the handlers that go through answered.
Result<Json> edit_chat_message(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    // The composer's blanks are not part of the new text; the operation itself sends what it is given.
    const auto text = trim_white_space(QP_TRY(args.text("text")));
    // The lambda captures locals by reference, which holds because run_chat_unit calls it before
    // returning. The deferred handlers cannot pass on such captures, as their work may end after
    // they return.
    return run_chat_unit("CHAT_EDIT_FAILED:", [&]() -> Result<Json> {
        return chats::to_json(
            QP_TRY(chats::edit_chat_message(state.telegram, state.update, account_id, chat_id, message_id, text)));
    });
}

Result<Json> delete_chat_message(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    // Read with the required reader, so the page has to state its choice and no default is
    // assumed.
    const auto revoke = QP_TRY(args.boolean("revoke"));
    return run_chat_unit("CHAT_DELETE_FAILED:", [&]() -> Result<Json> {
        return answered(
            chats::delete_chat_message(state.telegram, state.update, account_id, chat_id, message_id, revoke));
    });
}

// One account id covers both chats, so a forward stays within a single account.
struct Forward {
    std::int64_t account_id = 0;
    std::string from_chat_id;
    std::string message_id;
    std::string target_chat_id;
};

Result<Forward> read_forward(const Args& args) {
    Forward forward;
    forward.account_id = QP_TRY(args.i64("accountId"));
    forward.from_chat_id = QP_TRY(args.text("fromChatId"));
    forward.message_id = QP_TRY(args.text("messageId"));
    forward.target_chat_id = QP_TRY(args.text("targetChatId"));
    return forward;
}

// Follows the pattern of send_chat_attachment but has no message to write, so answer_status takes
// the place of answer_message and needs no prefix.
void forward_chat_message(const state::AppState& state, const Args& args, const Answer& answer) {
    const auto forward = read_forward(args);
    if (!forward) return answer(fail(forward.error()));
    chats::forward_chat_message(state.telegram, state.update, forward->account_id, forward->from_chat_id,
                                forward->message_id, forward->target_chat_id, answer_status(answer));
}

Result<Json> mark_chat_read(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    return run_chat_unit("CHAT_READ_FAILED:", [&]() -> Result<Json> {
        return answered(chats::mark_chat_read(state.telegram, account_id, chat_id, message_id));
    });
}

// One command serves both directions; the flag is passed on as it is, and this handler keeps no
// memory of the last value.
Result<Json> set_chat_typing(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto typing = QP_TRY(args.boolean("typing"));
    return run_chat_unit("CHAT_TYPING_FAILED:", [&]() -> Result<Json> {
        return answered(chats::set_chat_typing(state.telegram, account_id, chat_id, typing));
    });
}

// Opening and closing are separate requests, and neither handler records which chats are open, so
// pairing them is up to the caller.
Result<Json> open_workspace_chat(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    return run_chat_unit("CHAT_OPEN_FAILED:", [&]() -> Result<Json> {
        return answered(chats::open_workspace_chat(state.telegram, account_id, chat_id));
    });
}

Result<Json> close_workspace_chat(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    return run_chat_unit("CHAT_CLOSE_FAILED:", [&]() -> Result<Json> {
        return answered(chats::close_workspace_chat(state.telegram, account_id, chat_id));
    });
}

// muted is the wanted end state and not a toggle, so repeating a request asks for the same thing
// again.
Result<Json> set_chat_muted(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto muted = QP_TRY(args.boolean("muted"));
    return run_chat_unit("CHAT_MUTE_FAILED:", [&]() -> Result<Json> {
        return answered(chats::set_chat_muted(state.telegram, state.update, account_id, chat_id, muted));
    });
}

Result<Json> set_chat_pinned(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    // Two booleans follow each other here and in the call below. Exchanging them still compiles,
    // so keep archived before pinned.
    const auto archived = QP_TRY(args.boolean("archived"));
    const auto pinned = QP_TRY(args.boolean("pinned"));
    return run_chat_unit("CHAT_PIN_FAILED:", [&]() -> Result<Json> {
        return answered(chats::set_chat_pinned(state.telegram, state.update, account_id, chat_id, archived, pinned));
    });
}

// Pins one message inside a chat, whereas set_chat_pinned pins the chat itself; the separate
// prefixes let their failures be told apart.
Result<Json> set_chat_message_pinned(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    const auto pinned = QP_TRY(args.boolean("pinned"));
    return run_chat_unit("CHAT_MESSAGE_PIN_FAILED:", [&]() -> Result<Json> {
        return answered(
            chats::set_chat_message_pinned(state.telegram, state.update, account_id, chat_id, message_id, pinned));
    });
}

Result<Json> list_chat_message_reactions(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    return run_chat_unit("CHAT_REACTIONS_LIST_FAILED:", [&]() -> Result<Json> {
        // The result converts to JSON directly, without a chats::to_json step.
        return Json(QP_TRY(chats::available_chat_reactions(state.telegram, account_id, chat_id, message_id)));
    });
}

Result<Json> set_chat_message_reaction(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto message_id = QP_TRY(args.text("messageId"));
    // Read as required text even when remove is true, so a removal has to send the emoji too.
    const auto emoji = QP_TRY(args.text("emoji"));
    const auto remove = QP_TRY(args.boolean("remove"));
    return run_chat_unit("CHAT_REACTION_FAILED:", [&]() -> Result<Json> {
        return answered(chats::set_chat_message_reaction(state.telegram, state.update, account_id, chat_id,
                                                         message_id, emoji, remove));
    });
}

}  // namespace

// The codes given to dispatcher.add have no colon, while the prefixes in the handlers end with one
// because the description is appended straight after it. Apart from the colon the two have to stay
// equal, or one command would fail under two names.
void register_chat_action_commands(Dispatcher& dispatcher) {
    dispatcher.add("set_chat_typing", Mode::BlockingPool, set_chat_typing, "CHAT_TYPING_FAILED");
    dispatcher.add("mark_chat_read", Mode::BlockingPool, mark_chat_read, "CHAT_READ_FAILED");
    // Both sends give their pool thread back once on their way; the answers follow Telegram's verdicts.
    add_chat_deferred(dispatcher, "forward_chat_message", "CHAT_FORWARD_FAILED:", forward_chat_message);
    // The commands registered with add keep their pool thread until the operation returns, in
    // contrast to the two deferred ones.
    dispatcher.add("delete_chat_message", Mode::BlockingPool, delete_chat_message, "CHAT_DELETE_FAILED");
    dispatcher.add("set_chat_message_pinned", Mode::BlockingPool, set_chat_message_pinned, "CHAT_MESSAGE_PIN_FAILED");
    dispatcher.add("set_chat_message_reaction", Mode::BlockingPool, set_chat_message_reaction,
                   "CHAT_REACTION_FAILED");
    dispatcher.add("list_chat_message_reactions", Mode::BlockingPool, list_chat_message_reactions,
                   "CHAT_REACTIONS_LIST_FAILED");
    dispatcher.add("set_chat_muted", Mode::BlockingPool, set_chat_muted, "CHAT_MUTE_FAILED");
    dispatcher.add("set_chat_pinned", Mode::BlockingPool, set_chat_pinned, "CHAT_PIN_FAILED");
    dispatcher.add("edit_chat_message", Mode::BlockingPool, edit_chat_message, "CHAT_EDIT_FAILED");
    // Takes the prefix with its colon, since add_chat_deferred joins it to the description itself.
    add_chat_deferred(dispatcher, "send_chat_attachment", "CHAT_ATTACHMENT_SEND_FAILED:", send_chat_attachment);
    dispatcher.add("close_workspace_chat", Mode::BlockingPool, close_workspace_chat, "CHAT_CLOSE_FAILED");
    dispatcher.add("open_workspace_chat", Mode::BlockingPool, open_workspace_chat, "CHAT_OPEN_FAILED");
}

}  // namespace qp::commands
