/*
 * Acts on the press of a bot's callback button. handle_callback_action acknowledges the press,
 * takes the chat, the presser and the data out of the query, looks up the actions stored for that
 * data and runs them in order through execute_callback_step. Each step depends on its action type:
 * it sends something to the chat, edits the presser's tags, writes conversation state or asks an
 * AI agent. The first step that fails ends the press with its error, and what earlier steps sent
 * or wrote stays.
 */
#include <algorithm>
#include <utility>

#include "ai/agents.hpp"
#include "bots/answer_sending.hpp"
#include "bots/bot_answers.hpp"
#include "bots/bot_inner.hpp"
#include "bots/keyboard_records.hpp"
#include "bots/update_intake.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

constexpr const char* kActionInvalid = "BOT_CALLBACK_ACTION_INVALID";

// Gives an empty string both for a missing member and for one that is not a string, so a malformed
// query needs no error path of its own.
std::string text_at(const Json& query, const char* name) {
    const auto* value = member(query, name);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Folds A to Z only and compares other bytes exactly, so "VIP" equals "vip", while non-ASCII
// letters that differ in case stay different.
bool same_ascii_letters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Tags follow the user who pressed: in a group several subscribers share the chat, and one user's press
// must not tag another.
Status change_tag(const db::Database& database, std::int64_t bot_id, const std::string& presser,
                  const std::string& tag, bool apply) {
    std::vector<std::string> tags;
    {
        // The block ends the read's statement and connection before the update below opens its
        // own.
        auto connection = QP_TRY(database.connect());
        auto statement =
            QP_TRY(connection.prepare("SELECT tags_json FROM bot_subscribers WHERE bot_id=?1 AND telegram_user_id=?2"));
        statement.bind(1, bot_id).bind(2, presser);
        // A presser with no subscriber row is not an error: there is nothing to tag, and the
        // remaining steps of the press still run.
        if (!QP_TRY(statement.step())) return ok();
        // Parsing without exceptions turns broken JSON into a value that is not an array. The list
        // then starts empty and the update below replaces the stored text.
        const auto stored = Json::parse(statement.text(0), nullptr, false);
        if (stored.is_array()) {
            for (const auto& each : stored) {
                if (each.is_string()) tags.push_back(each.get<std::string>());
            }
        }
    }
    const auto present = [&](const std::string& each) { return same_ascii_letters(each, tag); };
    // Applying "vip" to ["VIP","new"] adds nothing and keeps the stored spelling; removing "vip"
    // from it leaves ["new"].
    if (apply) {
        if (std::ranges::none_of(tags, present)) tags.push_back(tag);
    } else {
        std::erase_if(tags, present);
    }
    auto connection = QP_TRY(database.connect());
    auto statement =
        QP_TRY(connection.prepare("UPDATE bot_subscribers SET tags_json=?1 WHERE bot_id=?2 AND telegram_user_id=?3"));
    statement.bind(1, compact(Json(tags))).bind(2, bot_id).bind(3, presser);
    return statement.run();
}

// Runs one writing statement. The bind callback is called before this returns, so it may capture
// the caller's locals by reference.
Status exec_with(const db::Database& database, const char* sql, const std::function<void(db::Statement&)>& bind) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    bind(statement);
    return statement.run();
}

}  // namespace

Status BotService::execute_callback_step(std::int64_t bot_id, const std::string& token, const std::string& chat_id,
                                         const BotCallbackAction& action, const std::string& presser) const {
    const auto& inner = *inner_;
    // Checked before the type is looked at, so an invalid action fails without having sent or
    // written anything.
    if (!validate_callback_action(action)) return fail(kActionInvalid);
    const auto& type = action.action_type;
    if (type == "send_message") {
        return send_and_store(*this, bot_id, token, chat_id, "sendMessage",
                              Json{{"chat_id", chat_id}, {"text", action.text}}, "button");
    }
    if (type == "send_media") {
        // The kind both picks the method and names the parameter that carries the media: "video"
        // gives sendVideo with a "video" field. Kinds other than photo and video go through
        // sendDocument.
        const std::string method = action.media_kind == "photo"   ? "sendPhoto"
                                   : action.media_kind == "video" ? "sendVideo"
                                                                  : "sendDocument";
        return send_and_store(*this, bot_id, token, chat_id, method,
                              Json{{"caption", action.text}, {"chat_id", chat_id}, {action.media_kind, action.media}},
                              "button");
    }
    if (type == "open_menu") {
        const auto templates = QP_TRY(list_button_templates(inner.database, bot_id));
        // An action without a template id matches no template and ends in the not-found error
        // below.
        const auto found = std::ranges::find_if(
            templates, [&](const BotButtonTemplate& each) { return action.template_id && each.id == *action.template_id; });
        if (found == templates.end()) return fail("BOT_BUTTON_TEMPLATE_NOT_FOUND");
        // Telegram refuses a message without text, so a template with a blank message still needs
        // some for its keyboard to hang on.
        const auto text = trim_white_space(found->message).empty() ? std::string("Choose an option") : found->message;
        return send_and_store(*this, bot_id, token, chat_id, "sendMessage",
                              text_parameters(chat_id, text, found->rows, true), "button");
    }
    if (type == "auto_reply_flow") {
        const auto rule = QP_TRY(get_rule(inner.database, action.rule_id.value_or(0)));
        // The rule is fetched by its id alone, so this check keeps a button from sending a rule
        // that belongs to another bot.
        if (rule.bot_id != bot_id) return fail("BOT_RULE_INVALID");
        return send_and_store(*this, bot_id, token, chat_id, rule.response, rule.buttons, "button");
    }
    if (type == "ai_agent") {
        const auto agent = QP_TRY(ai::get_agent(inner.database, action.agent_id.value_or(0)));
        // A press reaches the agent only within the same bounds as a message: any Telegram user can press,
        // and a chat handed to a person must not get AI text by button.
        const auto [paused, needs_human] = QP_TRY(conversation_flags(inner.database, bot_id, chat_id));
        // Staying silent counts as success here and in the next check, so later steps of the same
        // press still run.
        if (paused || needs_human) return ok();
        if (!QP_TRY(agent_may_answer(inner.database, agent, bot_id, chat_id, inner.clock->system_now()))) return ok();
        // A negative context size is raised to 0 before the cast; as an unsigned number, -1 would
        // ask for 4294967295 messages.
        const auto recent = QP_TRY(
            list_messages(bot_id, chat_id, static_cast<std::uint32_t>(std::max<std::int64_t>(agent.context_messages, 0))));
        ai::AiAssistantRequest request;
        request.action = "custom";
        request.input = action.text;
        // The bot's own messages become the assistant's turns and the chat's messages the user's.
        for (const auto& message : recent) {
            request.context.push_back({message.is_outgoing ? "assistant" : "user", message.text});
        }
        request.custom_instruction =
            agent.system_prompt + " Respond to this Telegram button click. Return only the reply text.";
        request.chat_id = chat_id;
        request.provider = agent.provider;
        request.model = agent.model;
        const auto reply = QP_TRY(assist_and_wait(inner.ai, std::move(request)));
        // A blank reply sends nothing, and the step still succeeds.
        if (trim_white_space(reply.text).empty()) return ok();
        return send_and_store(*this, bot_id, token, chat_id, reply.text, KeyboardRows{}, "ai_button");
    }
    if (type == "apply_tag" || type == "remove_tag") {
        return change_tag(inner.database, bot_id, presser, action.tag, type == "apply_tag");
    }
    if (type == "update_status") {
        return exec_with(inner.database, "UPDATE bot_conversations SET customer_status=?1 WHERE bot_id=?2 AND chat_id=?3",
                         [&](db::Statement& statement) {
                             statement.bind(1, trim_white_space(action.customer_status)).bind(2, bot_id).bind(3, chat_id);
                         });
    }
    if (type == "human_handoff") {
        // The conversation is switched first; if that fails, no row is added to the handoff queue.
        QP_CHECK(set_conversation_state(bot_id, chat_id, true, true));
        // Trimming only decides whether the text is blank; a reason that has text is stored as
        // entered.
        const auto reason = trim_white_space(action.text).empty() ? std::string("Requested from bot button") : action.text;
        return exec_with(inner.database,
                         "INSERT INTO ai_handoff_queue(source_type,source_id,chat_id,reason)VALUES('bot',?1,?2,?3)",
                         [&](db::Statement& statement) { statement.bind(1, bot_id).bind(2, chat_id).bind(3, reason); });
    }
    // A valid action whose type has no branch above does nothing and succeeds.
    return ok();
}

Status BotService::handle_callback_action(std::int64_t bot_id, const std::string& token, const Json& query) const {
    const auto& inner = *inner_;
    const auto query_id = text_at(query, "id");
    const auto data = text_at(query, "data");
    const auto* message = member(query, "message");
    const auto* chat = message != nullptr ? member(*message, "chat") : nullptr;
    const auto chat_id = chat != nullptr ? value_id(member(*chat, "id")) : std::string();
    (void)call_and_wait(*this, token, "answerCallbackQuery", Json{{"callback_query_id", query_id}});
    // Data without the "qpb:" prefix, or a press with no chat to act in, ends here as a success
    // and emits no event.
    if (chat_id.empty() || data.size() < 4 || data.compare(0, 4, "qpb:") != 0) return ok();
    const auto from = member(query, "from");
    const auto presser = from != nullptr ? value_id(member(*from, "id")) : std::string();
    // When no actions are found for the data, the steps are skipped but the event below still goes
    // out.
    if (const auto steps = QP_TRY(pressed_actions(inner.database, bot_id, data))) {
        for (const auto& step : *steps) QP_CHECK(execute_callback_step(bot_id, token, chat_id, step, presser));
    }
    if (inner.shell != nullptr && inner.shell->events != nullptr) {
        inner.shell->events->emit(kBotUpdateEvent, Json{{"botId", bot_id}, {"chatId", chat_id}, {"kind", "callback"}});
    }
    return ok();
}

}  // namespace qp::bots
