/*
 * Connects and tests bots, and edits and lists bots, messages, conversations and subscribers, all
 * through `state.bots`. The two commands that take a token are deferred and answer from the
 * service's callback; the rest return their answer directly. Token arguments have their own
 * readers because the usual type errors may quote the value. Every handler finishes reading its
 * arguments before it calls the service, so a rejected call changes nothing.
 */
#include "commands/bot_commands.hpp"

#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Stands as the expected type in the error given when `input` is not an object.
constexpr const char* kConnectInputName = "struct BotConnectInput";

// The token arguments are read without ever quoting their value: a mistyped argument is answered with
// its type alone, so a token pasted into the wrong shape never comes back in an error text.
Result<bots::BotConnectInput> read_connect_input(const Args& args) {
    auto value = QP_TRY(args.any("input"));
    if (!value.is_object()) return fail(args.invalid("input", invalid_secret_type(value, kConnectInputName)));
    bots::BotConnectInput input;
    // Pairs each key with the address of the field it fills, so both get the same checks and the
    // value lands straight in `input`. `token` comes first, so it is the one reported when both
    // are wrong. Other keys are not looked at.
    for (const auto& [key, member] : {std::pair{"token", &input.token}, std::pair{"localName", &input.local_name}}) {
        const auto found = value.find(key);
        // A missing key is told apart from a wrong type: leaving out `localName` gives "missing
        // field `localName`", while a number there gives the type error below.
        if (found == value.end()) return fail(args.invalid("input", std::string("missing field `") + key + "`"));
        // This check must precede the `get` below, which throws on anything but a string. With
        // `token` set to 12345 the error speaks of the type and leaves the digits out.
        if (!found->is_string()) return fail(args.invalid("input", invalid_secret_type(*found, "a string")));
        *member = found->get<std::string>();
    }
    return input;
}

Result<std::string> read_token(const Args& args) {
    auto value = QP_TRY(args.any("token"));
    // Uses the secret form of the type error for the same reason as the connect input: the
    // argument may hold a real token even when its shape is wrong.
    if (!value.is_string()) return fail(args.invalid("token", invalid_secret_type(value, "a string")));
    return value.get<std::string>();
}

// A required count that may be zero but never negative or fractional.
Result<std::uint32_t> read_limit(const Args& args) {
    auto value = QP_TRY(args.any("limit"));
    // `u32` reads a named member, so the bare value is wrapped under the key `limit`. Its failure
    // is then reissued as an argument error. 50 passes through as 50, whereas -1 fails here and
    // never reaches the service.
    const Json holder = {{"limit", value}};
    auto limit = Record(holder).u32("limit");
    if (!limit) return fail(args.invalid("limit", limit.error()));
    return limit;
}

}  // namespace

void register_bot_commands(Dispatcher& dispatcher) {
    dispatcher.add_deferred(
        "connect_telegram_bot", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto input = read_connect_input(args);
            // A deferred handler returns nothing, so QP_TRY cannot carry the error out; it has to
            // be answered by hand, and the return keeps the service from being called as well.
            if (!input) {
                answer(fail(std::move(input).error()));
                return;
            }
            // `answer` is captured by copy because the service may call back once this handler's
            // frame is gone. The connected bot is returned as a record.
            state.bots.connect(*input, [answer](Result<bots::TelegramBot> bot) {
                if (!bot) {
                    answer(fail(std::move(bot).error()));
                    return;
                }
                answer(write_record(*bot));
            });
        },
        "BOT_NETWORK_UNAVAILABLE");
    dispatcher.add_deferred(
        "test_telegram_bot_token", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto token = read_token(args);
            if (!token) {
                answer(fail(std::move(token).error()));
                return;
            }
            // Success has no data to show, so it is answered with null; a refused token arrives as
            // the error of the status.
            state.bots.test_token(*token, [answer](Status tested) {
                if (!tested) {
                    answer(fail(std::move(tested).error()));
                    return;
                }
                answer(Json(nullptr));
            });
        },
        "BOT_NETWORK_UNAVAILABLE");
    // All fields but `aiAgentId` are required, so a caller changing just the name must send the
    // current `enabled` and `aiMode` too. `aiMode` is passed on as plain text without being
    // compared with known modes here.
    dispatcher.add("update_telegram_bot", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.i64("id"));
        const auto local_name = QP_TRY(args.text("localName"));
        const auto enabled = QP_TRY(args.boolean("enabled"));
        const auto ai_agent_id = QP_TRY(args.opt_i64("aiAgentId"));
        const auto ai_mode = QP_TRY(args.text("aiMode"));
        return write_record(QP_TRY(state.bots.update_bot(id, local_name, enabled, ai_agent_id, ai_mode)));
    });
    dispatcher.add("remove_telegram_bot", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        QP_CHECK(state.bots.remove_bot(QP_TRY(args.i64("id"))));
        return Json(nullptr);
    });
    dispatcher.add("list_bot_messages", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto bot_id = QP_TRY(args.i64("botId"));
        const auto chat_id = QP_TRY(args.text("chatId"));
        const auto limit = QP_TRY(read_limit(args));
        return records_json(QP_TRY(state.bots.list_messages(bot_id, chat_id, limit)));
    });
    // `botId` may be left out but `search` may not; a caller without a search term still has to
    // send a string. The subscriber list below follows the same rule.
    dispatcher.add("list_bot_conversations", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto bot_id = QP_TRY(args.opt_i64("botId"));
        const auto search = QP_TRY(args.text("search"));
        return records_json(QP_TRY(state.bots.list_conversations(bot_id, search)));
    });
    dispatcher.add("list_bot_subscribers", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto bot_id = QP_TRY(args.opt_i64("botId"));
        const auto search = QP_TRY(args.text("search"));
        return records_json(QP_TRY(state.bots.list_subscribers(bot_id, search)));
    });
    // Tags and the opt-out flag travel together, so a caller changing one must send the other as
    // well. Success is answered with null, not with the updated subscriber.
    dispatcher.add("update_bot_subscriber", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto bot_id = QP_TRY(args.i64("botId"));
        const auto user_id = QP_TRY(args.text("userId"));
        const auto tags = QP_TRY(args.text_list("tags"));
        const auto opted_out = QP_TRY(args.boolean("optedOut"));
        QP_CHECK(state.bots.update_subscriber(bot_id, user_id, tags, opted_out));
        return Json(nullptr);
    });
    // Both flags are required for the same reason: the service receives the pair in one call.
    dispatcher.add("set_bot_conversation_state", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto bot_id = QP_TRY(args.i64("botId"));
        const auto chat_id = QP_TRY(args.text("chatId"));
        const auto ai_paused = QP_TRY(args.boolean("aiPaused"));
        const auto needs_human = QP_TRY(args.boolean("needsHuman"));
        QP_CHECK(state.bots.set_conversation_state(bot_id, chat_id, ai_paused, needs_human));
        return Json(nullptr);
    });
    dispatcher.add("list_telegram_bots", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        Json list = Json::array();
        for (const auto& bot : QP_TRY(state.bots.list_bots())) list.push_back(write_record(bot));
        return list;
    });
}

}  // namespace qp::commands
