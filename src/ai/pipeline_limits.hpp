// The safety limit of automatic answers: an agent does not send into a chat again within its cooldown,
// nor once the answers sent there within the last hour reached its limit. Counted afresh from the sent
// rows of the reply history on every call, so clearing the history clears the limit too.
#pragma once

#include <cstdint>
#include <string>

#include "ai/agents.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

// True when the agent must not answer the chat automatically now. Rows of any agent count, and only
// rows that were actually sent. Times are the database's own UTC clock, as the rows were stamped with it.
Result<bool> auto_reply_limit_reached(const db::Database& database, const AiAgent& agent, std::int64_t account_id,
                                      const std::string& chat_id);

}  // namespace qp::ai
