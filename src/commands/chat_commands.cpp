/*
 * Lists, reads, searches and writes chats for the workspace, and supplies the helpers with which
 * chat handlers report failures in one form. Commands that go to Telegram run inside
 * run_chat_unit, so an exception becomes an error answer. Sending text is deferred: read_text_send
 * collects the arguments, the chats module takes over, and answer_message turns its later reply
 * into the command's answer. The metadata commands work on the database and do without that frame.
 */
#include "commands/chat_commands.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "chats/history.hpp"
#include "chats/metadata.hpp"
#include "chats/operations.hpp"
#include "commands/handler_internal.hpp"
#include "common/utf8.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Joins the two parts of the state that the chat operations work with. A new one is made for each
// call, so the handlers share no workspace object.
chats::TelegramChats workspace(const state::AppState& state) { return {state.telegram, state.update}; }

template <class Value>
Result<Json> list_json(const std::vector<Value>& values) {
    // An explicit array, so an empty list answers [] and not null.
    Json array = Json::array();
    for (const auto& value : values) array.push_back(chats::to_json(value));
    return array;
}

Result<Json> list_workspace_chats(const state::AppState& state, const Args& args) {
    const auto query = QP_TRY(record_arg<chats::ChatQuery>(args, "query", "struct ChatQuery"));
    return run_chat_unit("CHAT_LIST_FAILED:", [&]() -> Result<Json> {
        return list_json(QP_TRY(workspace(state).list_workspace_chats(query)));
    });
}

Result<Json> get_chat_history(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    const auto from_message_id = QP_TRY(args.opt_text("fromMessageId"));
    const auto limit = QP_TRY(args.i64("limit"));
    return run_chat_unit("CHAT_HISTORY_FAILED:", [&]() -> Result<Json> {
        return chats::to_json(QP_TRY(workspace(state).chat_history(account_id, chat_id, from_message_id, limit)));
    });
}

Result<Json> search_chat_messages(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    // Unlike the text of a message, the search text is passed on with its blanks.
    const auto query = QP_TRY(args.text("query"));
    return run_chat_unit("CHAT_SEARCH_FAILED:", [&]() -> Result<Json> {
        return list_json(QP_TRY(workspace(state).search_chat_messages(account_id, chat_id, query)));
    });
}

// Exists so that read_text_send can return early with an error, which the void handler
// send_chat_text cannot.
struct TextSend {
    std::int64_t account_id = 0;
    std::string chat_id;
    std::string text;
    std::optional<std::string> reply_to;
};

Result<TextSend> read_text_send(const Args& args) {
    TextSend send;
    send.account_id = QP_TRY(args.i64("accountId"));
    send.chat_id = QP_TRY(args.text("chatId"));
    // The composer's blanks around the text are not part of the message; the operation itself trims
    // nothing, for the callers that send exactly what they hold.
    send.text = trim_white_space(QP_TRY(args.text("text")));
    send.reply_to = QP_TRY(args.opt_text("replyToMessageId"));
    return send;
}

void send_chat_text(const state::AppState& state, const Args& args, const Answer& answer) {
    const auto send = read_text_send(args);
    // Bad arguments are answered here without the prefix, and nothing is sent.
    if (!send) return answer(fail(send.error()));
    // A shared TelegramService goes along because the send can finish after this handler has
    // returned.
    chats::send_chat_text(std::make_shared<const telegram::TelegramService>(state.telegram), state.update,
                          send->account_id, send->chat_id, send->text, send->reply_to,
                          answer_message(answer, "CHAT_SEND_FAILED:"));
}

Result<Json> save_chat_metadata(const state::AppState& state, const Args& args) {
    const auto metadata = QP_TRY(record_arg<chats::ChatMetadata>(args, "metadata", "struct ChatMetadata"));
    // Answers the record that the save returns and not the one the page sent, so a difference made
    // by saving reaches the page.
    return chats::to_json(QP_TRY(chats::save_chat_metadata(state.database, metadata)));
}

Result<Json> get_chat_metadata(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    return chats::to_json(QP_TRY(chats::get_chat_metadata(state.database, account_id, chat_id)));
}

}  // namespace

// An error that unit returns is an ordinary result and passes straight through; the prefix is
// added in the catch blocks alone. With the prefix "CHAT_SEARCH_FAILED:" and an exception saying
// "timeout", the answer is "CHAT_SEARCH_FAILED:timeout".
Result<Json> run_chat_unit(std::string_view prefix, const std::function<Result<Json>()>& unit) {
    try {
        return unit();
    } catch (const std::exception& error) {
        return fail(std::string(prefix) + error.what());
    } catch (...) {
        // A thrown value that is not a std::exception has no text to quote, so a fixed description
        // stands in.
        return fail(std::string(prefix) + "the operation ended abnormally");
    }
}

void add_chat_deferred(Dispatcher& dispatcher, std::string name, std::string prefix, ChatDeferredBody body) {
    // Built before the registration below moves prefix into the lambda; after that its content
    // could no longer be relied on.
    auto abandoned = prefix + "the unit of work did not complete";
    dispatcher.add_deferred(
        std::move(name), Mode::BlockingPool,
        [prefix = std::move(prefix), body = std::move(body)](const state::AppState& state, const Args& args,
                                                              Answer answer) {
            // run_chat_unit serves only to catch here. The null it returns on success is dropped,
            // since the body answers for itself; a body must therefore not throw once it has
            // answered, or the failure would be answered as well.
            const auto started = run_chat_unit(prefix, [&]() -> Result<Json> {
                body(state, args, answer);
                return Json(nullptr);
            });
            if (!started) answer(fail(started.error()));
        },
        std::move(abandoned));
}

chats::MessageReply answer_message(Answer answer, std::string prefix) {
    // Both captures are owned values, because the reply may come after the handler and its
    // arguments are gone.
    return [answer = std::move(answer), prefix = std::move(prefix)](Result<chats::ChatMessage> sent) {
        // QP_TRY inside the unit hands the text of a failed send back unchanged, while an
        // exception from to_json gets the prefix.
        answer(run_chat_unit(prefix, [&]() -> Result<Json> { return chats::to_json(QP_TRY(std::move(sent))); }));
    };
}

std::function<void(Status)> answer_status(Answer answer) {
    return [answer = std::move(answer)](Status done) {
        // Returning here keeps a failure from being followed by a null answer.
        if (!done) return answer(fail(std::move(done).error()));
        answer(Json(nullptr));
    };
}

void register_chat_commands(Dispatcher& dispatcher) {
    // The dispatcher's own code covers a failure while the arguments are read, before the unit starts.
    dispatcher.add("list_workspace_chats", Mode::BlockingPool, list_workspace_chats, "CHAT_LIST_FAILED");
    dispatcher.add("get_chat_history", Mode::BlockingPool, get_chat_history, "CHAT_HISTORY_FAILED");
    dispatcher.add("search_chat_messages", Mode::BlockingPool, search_chat_messages, "CHAT_SEARCH_FAILED");
    // The pool thread goes back once the text is on its way; the answer follows Telegram's verdict.
    add_chat_deferred(dispatcher, "send_chat_text", "CHAT_SEND_FAILED:", send_chat_text);
    // This command and the next go to the database and not to Telegram, so they have no wait that
    // would call for a pool thread.
    dispatcher.add("save_chat_metadata", Mode::UiThread, save_chat_metadata);
    dispatcher.add("get_chat_metadata", Mode::UiThread, get_chat_metadata);
}

}  // namespace qp::commands
