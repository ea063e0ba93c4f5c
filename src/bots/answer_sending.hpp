// Internal to src/bots: the waits of a bot's worker on the network. A worker handles one update at a
// time, and an answer to an update is part of handling it, so the worker's thread waits for each call.
#pragma once

#include <string>

#include "ai/ai_service.hpp"
#include "bots/bot_inner.hpp"
#include "bots/keyboard.hpp"

namespace qp::bots {

// One Bot API call, waited for.
ApiResult call_and_wait(const BotService& service, const std::string& token, const std::string& method,
                        const Json& parameters);

// One assistant request, waited for.
Result<ai::AiAssistantResponse> assist_and_wait(const ai::AiService& ai, ai::AiAssistantRequest request);

// {"chat_id","text"}, with "reply_markup" when there are rows or when it is always wanted.
Json text_parameters(const std::string& chat_id, const std::string& text, const KeyboardRows& rows,
                     bool keyboard_always = false);

// Sends a text with its keyboard and stores what was sent with the sender kind; the Bot API's code or
// the store's text on failure.
Status send_and_store(const BotService& service, std::int64_t bot_id, const std::string& token,
                      const std::string& chat_id, const std::string& text, const KeyboardRows& rows,
                      const std::string& sent_by);
// The same for any sending method with its parameters.
Status send_and_store(const BotService& service, std::int64_t bot_id, const std::string& token,
                      const std::string& chat_id, const std::string& method, const Json& parameters,
                      const std::string& sent_by);

}  // namespace qp::bots
