/*
 * Registers the named commands that read and store AI agents, knowledge, custom actions and the
 * settings per account and per chat. Each handler takes its arguments out of Args, calls the
 * matching ai function on the state's database and turns the result into JSON. An argument that
 * cannot be read ends the handler before the store is called. All of them are registered with
 * Mode::UiThread.
 */
#include "commands/ai_agent_commands.hpp"

#include "ai/agents.hpp"
#include "ai/chat_settings.hpp"
#include "ai/custom_actions.hpp"
#include "ai/knowledge.hpp"
#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

// The handlers capture nothing and receive the state with each call, so registering them ties the
// dispatcher to no particular AppState. The command and argument names are strings that callers
// must match exactly.
void register_ai_agent_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_ai_agents", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return records_json(QP_TRY(ai::list_agents(state.database)));
    });
    dispatcher.add("save_ai_agent", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // The id is optional and is handed on as it is, so the choice between a new and an
        // existing agent is left to save_agent. It is read before the input, so if both are bad
        // the id's error is the one answered.
        auto id = QP_TRY(args.opt_i64("id"));
        auto input = QP_TRY(record_arg<ai::AiAgentInput>(args, "input", "struct AiAgentInput"));
        return write_record(QP_TRY(ai::save_agent(state.database, id, input)));
    });
    dispatcher.add("delete_ai_agent", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // Here the id is required: a call without one returns at the inner QP_TRY and nothing is
        // deleted.
        QP_CHECK(ai::delete_agent(state.database, QP_TRY(args.i64("id"))));
        // There is no record to answer, so success is a JSON null.
        return Json(nullptr);
    });

    dispatcher.add("list_ai_knowledge", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // An absent agentId is no error; it reaches list_knowledge as an empty optional.
        auto agent_id = QP_TRY(args.opt_i64("agentId"));
        return records_json(QP_TRY(ai::list_knowledge(state.database, agent_id)));
    });
    dispatcher.add("save_ai_knowledge", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto id = QP_TRY(args.opt_i64("id"));
        auto value = QP_TRY(record_arg<ai::AiKnowledge>(args, "value", "struct AiKnowledge"));
        // The answer is the record save_knowledge returns, not the value that came in, unlike the
        // two setting saves further down.
        return write_record(QP_TRY(ai::save_knowledge(state.database, id, value)));
    });

    dispatcher.add("save_ai_custom_action", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       auto id = QP_TRY(args.opt_i64("id"));
                       auto action = QP_TRY(record_arg<ai::AiCustomAction>(args, "action", "struct AiCustomAction"));
                       // As with agents and knowledge, the caller gets the record the store
                       // function returned.
                       return write_record(QP_TRY(ai::save_custom_action(state.database, id, action)));
                   });

    dispatcher.add("list_ai_account_settings", Mode::UiThread,
                   [](const state::AppState& state, const Args&) -> Result<Json> {
                       return records_json(QP_TRY(ai::list_account_settings(state.database)));
                   });
    // Both saves answer the setting as received; the row is not read back.
    dispatcher.add("save_ai_account_setting", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       auto value = QP_TRY(record_arg<ai::AiAccountSetting>(args, "value", "struct AiAccountSetting"));
                       // The check has to come before the answer: the value is echoed only once
                       // the save has succeeded, so a failed write is never reported as stored.
                       QP_CHECK(ai::save_account_setting(state.database, value));
                       return write_record(value);
                   });
    dispatcher.add("get_ai_chat_setting", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // A chat setting is looked up by account and chat together, and both arguments are
        // required. The chat id is read as text, the account id as an integer.
        auto account_id = QP_TRY(args.i64("accountId"));
        auto chat_id = QP_TRY(args.text("chatId"));
        return write_record(QP_TRY(ai::get_chat_setting(state.database, account_id, chat_id)));
    });
    dispatcher.add("save_ai_chat_setting", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       // No separate id is read here, so whatever tells save_chat_setting which
                       // row to write has to be in the value itself.
                       auto value = QP_TRY(record_arg<ai::AiChatSetting>(args, "value", "struct AiChatSetting"));
                       QP_CHECK(ai::save_chat_setting(state.database, value));
                       return write_record(value);
                   });
}

}  // namespace qp::commands
