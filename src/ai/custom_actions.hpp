// Saved assistant actions (name and prompt), one row of ai_custom_actions each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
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
};

Json to_json(const AiCustomAction& action);

// Favourites first, then by name without regard to letter case.
Result<std::vector<AiCustomAction>> list_custom_actions(const db::Database& database);
// An id without a row is no error.
Status delete_custom_action(const db::Database& database, std::int64_t id);

// Knowledge entries of the agents: removing one; an id without a row is no error.
Status delete_knowledge(const db::Database& database, std::int64_t id);

}  // namespace qp::ai
