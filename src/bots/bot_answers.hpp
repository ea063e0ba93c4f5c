// What a bot answers on its own: the reply of a slash command, of the first matching keyword rule, or of
// its AI agent, and the bound that keeps the agent from answering without end. The reading parts are
// pure or read the store only, so the matcher can be measured and tested without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agents.hpp"
#include "bots/keyboard.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::bots {

// A reply chosen before it is sent: its text and the keyboard rows that go with it.
struct AnswerCandidate {
    std::string text;
    KeyboardRows rows;
};

// The command name a text asks for: its first white-space-separated word, every leading "/" removed,
// cut before the first "@". Letter case is kept, so "/Start" never finds the stored "start".
std::string command_word(std::string_view text);

// Whether a text matches a trigger, both already lower-cased.
bool trigger_matches(std::string_view trigger_type, std::string_view trigger, std::string_view text);

// The reply of the bot's enabled command named by the text's command word; none when there is no such
// command or its stored reply is not JSON.
Result<std::optional<AnswerCandidate>> command_reply(const db::Database& database, std::int64_t bot_id,
                                                     std::string_view text);

// The first enabled rule of the bot, most recently updated first, that matches the text. Only the
// match's keyboard is decoded.
Result<std::optional<AnswerCandidate>> match_rule(const db::Database& database, std::int64_t bot_id,
                                                  std::string_view text);

// Whether the agent may answer in this chat now: it is enabled, and its own limits hold on the bot's AI
// answers in the chat (none less than the cooldown ago, fewer than the maximum in the last hour).
Result<bool> agent_may_answer(const db::Database& database, const ai::AiAgent& agent, std::int64_t bot_id,
                              const std::string& chat_id, std::chrono::system_clock::time_point now);

// The actions a press of the key runs, in order: the registered action, or the steps of the flow it
// names without nested flows. None when the bot never registered the key.
Result<std::optional<std::vector<BotCallbackAction>>> pressed_actions(const db::Database& database,
                                                                    std::int64_t bot_id, const std::string& key);

// The conversation's (ai_paused, needs_human); a chat without a row has neither.
Result<std::pair<bool, bool>> conversation_flags(const db::Database& database, std::int64_t bot_id,
                                                 const std::string& chat_id);

}  // namespace qp::bots
