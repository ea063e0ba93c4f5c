// The instructions an agent answers an incoming message under: its own prompt and manner, the knowledge
// that fits the message, and what the operator keeps about the customer.
#pragma once

#include <optional>
#include <string>

#include "ai/agents.hpp"
#include "chats/metadata.hpp"

namespace qp::ai {

// "Customer status: {}. Tags: {}." from the chat's record; the internal notes follow only for a draft the
// operator reads before it goes out, since notes are written for colleagues and an automatic answer could
// be talked into repeating them. Empty without a record (the agent does not use the customer record).
std::string customer_line(const std::optional<chats::ChatMetadata>& record, bool automatic);

// The agent's texts go in as stored; each optional section is left out when it has nothing to say.
std::string reply_system_prompt(const AiAgent& agent, const std::string& knowledge, const std::string& customer);

}  // namespace qp::ai
