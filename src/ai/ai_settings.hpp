// The AI settings: the one row of ai_settings with the master switch, three provider choices and two flags.
#pragma once

#include <optional>
#include <string>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiSettings {
    bool master_enabled = false;
    std::optional<std::string> default_provider;
    std::optional<std::string> assistant_provider;
    std::optional<std::string> auto_reply_provider;
    bool save_history = true;
    bool advanced_mode = false;

    static constexpr auto fields() {
        return std::make_tuple(field("masterEnabled", &AiSettings::master_enabled),
                               field("defaultProvider", &AiSettings::default_provider),
                               field("assistantProvider", &AiSettings::assistant_provider),
                               field("autoReplyProvider", &AiSettings::auto_reply_provider),
                               field("saveHistory", &AiSettings::save_history),
                               field("advancedMode", &AiSettings::advanced_mode));
    }
    bool operator==(const AiSettings&) const = default;
};

// "Unable to load AI settings: " + the store's text, or a connection's error as it is.
Result<AiSettings> load_settings(const db::Database& database);
// Refuses any provider choice but the four keys ("AI_PROVIDER_UNSUPPORTED") before anything is written;
// answers the row as read back.
Result<AiSettings> save_settings(const db::Database& database, const AiSettings& settings);

}  // namespace qp::ai
