// One message of one chat as the actions on messages address it, parsed from the ids the page gives.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

struct MessageTarget {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;

    // {"@type": type, "chat_id": …, "message_id": …}, the head of every request about one message.
    Json request(const char* type) const;
};

// The chat id, then the message id, each failing with its own code.
Result<MessageTarget> parse_message_target(const std::string& chat_id, const std::string& message_id);

// The same for a change: refused while a mandatory update is pending, before either id is looked at.
Result<MessageTarget> gated_message_target(const update::UpdateRuntime& update, const std::string& chat_id,
                                           const std::string& message_id);

}  // namespace qp::chats
