// Saved assistant actions (name and prompt), one row of ai_custom_actions each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiCustomAction {
    std::int64_t id = 0;
    std::string name;
    std::string prompt;
    bool favourite = false;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &AiCustomAction::id), field("name", &AiCustomAction::name),
                               field("prompt", &AiCustomAction::prompt), field("favourite", &AiCustomAction::favourite),
                               field("createdAt", &AiCustomAction::created_at),
                               field("updatedAt", &AiCustomAction::updated_at));
    }
};

Json to_json(const AiCustomAction& action);

// Favourites first, then by name without regard to letter case.
Result<std::vector<AiCustomAction>> list_custom_actions(const db::Database& database);
// Creates (no id) or replaces name, prompt and favourite; only those three of the input reach the table.
// A blank name or prompt: "AI_ACTION_INVALID", nothing written. The prompt is kept as plain text.
Result<AiCustomAction> save_custom_action(const db::Database& database, std::optional<std::int64_t> id,
                                          const AiCustomAction& action);
// An id without a row is no error.
Status delete_custom_action(const db::Database& database, std::int64_t id);

// Knowledge entries of the agents: removing one; an id without a row is no error.
Status delete_knowledge(const db::Database& database, std::int64_t id);

}  // namespace qp::ai
