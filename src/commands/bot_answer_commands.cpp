/*
 * Registers the commands for a bot's slash commands and for sending text as the bot. Listing reads
 * the database and returns its answer directly. The other three are deferred: they check their
 * arguments, hand the work to `state.bots` and answer from its callback, which is why their errors
 * travel through `answer` and not through a return value.
 */
#include "commands/bot_answer_commands.hpp"

#include "bots/slash_commands.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Shared by the three deferred registrations below, so they pass the dispatcher the same code.
constexpr const char* kAbandoned = "BOT_NETWORK_UNAVAILABLE";

}  // namespace

void register_bot_answer_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_bot_commands", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        Json list = Json::array();
        // The inner QP_TRY runs first, so a bad `botId` returns before any query. A bot without
        // commands gives an empty array, not null.
        for (const auto& command : QP_TRY(bots::list_commands(state.database, QP_TRY(args.i64("botId")))))
            list.push_back(write_record(command));
        return list;
    });
    dispatcher.add_deferred(
        "save_bot_command", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            // `id` may be left out when saving, unlike in the delete command below, which requires
            // it.
            auto id = args.opt_i64("id");
            if (!id) return answer(fail(std::move(id).error()));
            auto value = args.any("value");
            if (!value) return answer(fail(std::move(value).error()));
            // `invalid_type` is handed in so the bots reader words type errors as this layer does;
            // the result is then reported against `value`.
            auto command = bots::read_command(*value, invalid_type);
            if (!command) return answer(fail(args.invalid("value", command.error())));
            // The callback may run after this handler has returned, so it holds its own copy of
            // `answer` and touches neither `args` nor the locals.
            state.bots.save_command(*id, std::move(*command), [answer](Result<bots::BotCommand> saved) {
                if (!saved) return answer(fail(std::move(saved).error()));
                answer(write_record(*saved));
            });
        },
        kAbandoned);
    dispatcher.add_deferred(
        "delete_bot_command", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto id = args.i64("id");
            if (!id) return answer(fail(std::move(id).error()));
            state.bots.delete_command(*id, [answer](Status deleted) {
                if (!deleted) return answer(fail(std::move(deleted).error()));
                answer(Json(nullptr));
            });
        },
        kAbandoned);
    dispatcher.add_deferred(
        "send_bot_text", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto bot_id = args.i64("botId");
            if (!bot_id) return answer(fail(std::move(bot_id).error()));
            auto chat_id = args.text("chatId");
            if (!chat_id) return answer(fail(std::move(chat_id).error()));
            auto text = args.text("text");
            if (!text) return answer(fail(std::move(text).error()));
            auto buttons = args.any("buttons");
            if (!buttons) return answer(fail(std::move(buttons).error()));
            // Buttons are parsed before the service is called, so a malformed row means that
            // nothing is sent.
            auto rows = bots::read_rows(*buttons, invalid_type);
            if (!rows) return answer(fail(args.invalid("buttons", rows.error())));
            state.bots.send_text(*bot_id, *chat_id, *text, std::move(*rows), [answer](Result<bots::BotMessage> sent) {
                if (!sent) return answer(fail(std::move(sent).error()));
                answer(write_record(*sent));
            });
        },
        kAbandoned);
}

}  // namespace qp::commands
