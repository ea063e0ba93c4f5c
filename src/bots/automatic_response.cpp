/*
 * Decides whether and how a bot answers one incoming text, from the cheapest source to the
 * dearest. Checks that silence the bot come first, then the stored command and keyword replies,
 * and last the AI agent with its limits. Ending without an answer counts as success; errors are
 * kept for lookups, the assistant and the send.
 */
#include <algorithm>
#include <utility>

#include "ai/agents.hpp"
#include "bots/answer_sending.hpp"
#include "bots/bot_answers.hpp"
#include "bots/bot_inner.hpp"
#include "common/utf8.hpp"
#include "update/update_runtime.hpp"

namespace qp::bots {

namespace {

ai::AiAssistantRequest answer_request(const ai::AiAgent& agent, const std::string& chat_id, const std::string& text,
                                      const std::vector<BotMessage>& recent) {
    ai::AiAssistantRequest request;
    request.action = "custom";
    request.input = text;
    for (const auto& message : recent) {
        // The assistant sees the chat from the bot's side: what the bot sent is its own earlier
        // speech.
        request.context.push_back({message.is_outgoing ? "assistant" : "user", message.text});
    }
    request.custom_instruction = agent.system_prompt + " Reply as this Telegram bot in a " + agent.reply_style +
                                 " style. Return only the reply text.";
    request.chat_id = chat_id;
    request.provider = agent.provider;
    request.model = agent.model;
    return request;
}

}  // namespace

Result<std::optional<AnswerCandidate>> BotService::match_rule(std::int64_t bot_id, const std::string& text) const {
    return bots::match_rule(inner_->database, bot_id, text);
}

Status BotService::automatic_response(std::int64_t bot_id, const std::string& token, const std::string& chat_id,
                                      const std::string& text) const {
    const auto& inner = *inner_;
    if (inner.update.required()) return fail(update::kUpdateRequiredText);
    const auto bot = QP_TRY(get_bot(bot_id));
    const auto [paused, needs_human] = QP_TRY(conversation_flags(inner.database, bot_id, chat_id));
    // Either flag silences stored replies as well as the agent.
    if (paused || needs_human) return ok();
    auto command = QP_TRY(command_reply(inner.database, bot_id, text));
    auto rule = QP_TRY(match_rule(bot_id, text));
    // A command wins over a rule that matches the same text. Both lookups run in every mode, so a
    // failure in either ends the call even under "ai_only".
    auto candidate = command ? std::move(command) : std::move(rule);
    if (bot.ai_mode != "ai_only") {
        if (candidate) {
            return send_and_store(*this, bot_id, token, chat_id, candidate->text, candidate->rows, "rule");
        }
        // Without a stored reply only "rules_first" goes on to the agent; "ai_only" skips this
        // block and ignores a candidate.
        if (bot.ai_mode != "rules_first") return ok();
    }
    if (!bot.ai_agent_id) return ok();
    const auto agent = QP_TRY(ai::get_agent(inner.database, *bot.ai_agent_id));
    // Any Telegram user can write to a bot, so its agent answers only while enabled and within its own
    // limits: otherwise one chat could run paid completions without end.
    if (!QP_TRY(agent_may_answer(inner.database, agent, bot_id, chat_id, inner.clock->system_now()))) return ok();
    const auto recent =
        QP_TRY(list_messages(bot_id, chat_id, static_cast<std::uint32_t>(std::max<std::int64_t>(agent.context_messages, 0))));
    const auto reply = QP_TRY(assist_and_wait(inner.ai, answer_request(agent, chat_id, text, recent)));
    if (trim_white_space(reply.text).empty()) return ok();
    // The sender kind "ai" is one of the two that agent_may_answer counts; under another name
    // these replies would escape the agent's limits.
    return send_and_store(*this, bot_id, token, chat_id, reply.text, KeyboardRows{}, "ai");
}

}  // namespace qp::bots
