// Whether AI answers a Telegram account's chats, with which agent and in which mode: the account's
// default (ai_account_settings) and one chat's refinement (ai_chat_settings). A missing row reads as no
// agent, AI off, no overrides, not paused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiAccountSetting {
    std::int64_t account_id = 0;
    std::optional<std::int64_t> agent_id;
    bool enabled = false;
    std::optional<std::string> mode_override;

    static constexpr auto fields() {
        return std::make_tuple(field("accountId", &AiAccountSetting::account_id),
                               field("agentId", &AiAccountSetting::agent_id),
                               field("enabled", &AiAccountSetting::enabled),
                               field("modeOverride", &AiAccountSetting::mode_override));
    }
};

struct AiChatSetting {
    std::int64_t account_id = 0;
    std::string chat_id;
    std::optional<std::int64_t> agent_id;
    std::optional<bool> enabled_override;
    std::optional<std::string> mode_override;
    bool paused = false;

    static constexpr auto fields() {
        return std::make_tuple(field("accountId", &AiChatSetting::account_id), field("chatId", &AiChatSetting::chat_id),
                               field("agentId", &AiChatSetting::agent_id),
                               field("enabledOverride", &AiChatSetting::enabled_override),
                               field("modeOverride", &AiChatSetting::mode_override),
                               field("paused", &AiChatSetting::paused));
    }
};

// Absent passes; a text must be exactly "suggest", "approval" or "automatic", else "AI_MODE_INVALID".
Status validate_mode_optional(const std::optional<std::string>& mode);

// One entry per Telegram account, whatever its sign-in state, oldest account first.
Result<std::vector<AiAccountSetting>> list_account_settings(const db::Database& database);
// The chat's stored setting, or the defaults with the given ids; nothing is stored for an unsaved chat.
Result<AiChatSetting> get_chat_setting(const db::Database& database, std::int64_t account_id, const std::string& chat_id);

// Insert or replace in one statement, after the mode check. An account or agent that does not exist is
// refused by the store's foreign keys, with the store's text.
Status save_account_setting(const db::Database& database, const AiAccountSetting& setting);
// The chat id is stored exactly as given.
Status save_chat_setting(const db::Database& database, const AiChatSetting& setting);

}  // namespace qp::ai
