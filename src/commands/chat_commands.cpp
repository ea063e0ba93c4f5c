#include "commands/chat_commands.hpp"

#include <exception>
#include <string>

#include "chats/history.hpp"
#include "chats/metadata.hpp"
#include "chats/operations.hpp"
#include "common/utf8.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

chats::TelegramChats workspace(const state::AppState& state) { return {state.telegram, state.update}; }

template <class Value>
Result<Json> list_json(const std::vector<Value>& values) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(chats::to_json(value));
    return array;
}

// A compound argument read field by field; the reader's message becomes the detail of the argument error.
template <class T>
Result<T> compound(const Args& args, const char* key, const char* type_name) {
    const auto value = QP_TRY(args.any(key));
    auto decoded = Record(value, type_name).decode<T>();
    if (!decoded) return fail(args.invalid(key, decoded.error()));
    return decoded;
}

Result<Json> list_workspace_chats(const state::AppState& state, const Args& args) {
    const auto query = QP_TRY(compound<chats::ChatQuery>(args, "query", "struct ChatQuery"));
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
    const auto query = QP_TRY(args.text("query"));
    return run_chat_unit("CHAT_SEARCH_FAILED:", [&]() -> Result<Json> {
        return list_json(QP_TRY(workspace(state).search_chat_messages(account_id, chat_id, query)));
    });
}

Result<Json> send_chat_text(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    // The composer's blanks around the text are not part of the message; the operation itself trims
    // nothing, for the callers that send exactly what they hold.
    const auto text = trim_white_space(QP_TRY(args.text("text")));
    const auto reply_to = QP_TRY(args.opt_text("replyToMessageId"));
    return run_chat_unit("CHAT_SEND_FAILED:", [&]() -> Result<Json> {
        return chats::to_json(QP_TRY(workspace(state).send_chat_text(account_id, chat_id, text, reply_to)));
    });
}

Result<Json> save_chat_metadata(const state::AppState& state, const Args& args) {
    const auto metadata = QP_TRY(compound<chats::ChatMetadata>(args, "metadata", "struct ChatMetadata"));
    return chats::to_json(QP_TRY(chats::save_chat_metadata(state.database, metadata)));
}

Result<Json> get_chat_metadata(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    return chats::to_json(QP_TRY(chats::get_chat_metadata(state.database, account_id, chat_id)));
}

}  // namespace

Result<Json> run_chat_unit(std::string_view prefix, const std::function<Result<Json>()>& unit) {
    try {
        return unit();
    } catch (const std::exception& error) {
        return fail(std::string(prefix) + error.what());
    } catch (...) {
        return fail(std::string(prefix) + "the operation ended abnormally");
    }
}

void register_chat_commands(Dispatcher& dispatcher) {
    // The dispatcher's own code covers a failure while the arguments are read, before the unit starts.
    dispatcher.add("list_workspace_chats", Mode::BlockingPool, list_workspace_chats, "CHAT_LIST_FAILED");
    dispatcher.add("get_chat_history", Mode::BlockingPool, get_chat_history, "CHAT_HISTORY_FAILED");
    dispatcher.add("search_chat_messages", Mode::BlockingPool, search_chat_messages, "CHAT_SEARCH_FAILED");
    dispatcher.add("send_chat_text", Mode::BlockingPool, send_chat_text, "CHAT_SEND_FAILED");
    dispatcher.add("save_chat_metadata", Mode::UiThread, save_chat_metadata);
    dispatcher.add("get_chat_metadata", Mode::UiThread, get_chat_metadata);
}

}  // namespace qp::commands
