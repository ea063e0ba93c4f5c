// Approving a pending AI reply: the reply, as the operator edited it or as the AI wrote it, goes into its
// chat once, however many approvals of the row arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chats/operations.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

// Hands one unit of work to the blocking pool. A unit the pool drops (the application is stopping) is
// destroyed without running.
using RunBlocking = std::function<void(std::function<void()>)>;

// Claims the row, sends on the blocking pool and marks the row 'sent'; `done` runs once, from any thread.
// A refused send answers the send's own text and a unit of work that threw or was dropped answers
// "AI_SEND_FAILED:" with a description; either way the row is pending again. The edited text is used when
// it is not blank; neither it nor the sent message is stored.
void approve_pending(const db::Database& database, std::shared_ptr<const chats::ChatOperations> chats,
                     const RunBlocking& run_blocking, std::int64_t id, const std::optional<std::string>& edited_reply,
                     std::function<void(Status)> done);

}  // namespace qp::ai
