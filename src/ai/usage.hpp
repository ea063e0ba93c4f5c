// AI usage figures over a period, for the AI pages' statistics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiUsage {
    std::int64_t requests = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t failures = 0;
    std::int64_t generated_replies = 0;
    std::int64_t sent_replies = 0;
    std::int64_t handoffs = 0;
};

Json to_json(const AiUsage& usage);

// The SQLite date modifier of a period: "today", "week" and "month" exactly; anything else a century.
std::string period_modifier(std::string_view period);

// Counts since the period's start (UTC). Any failing query fails the whole answer with its error text:
// a figure silently shown as 0 would be a wrong answer presented as a right one.
Result<AiUsage> usage(const db::Database& database, std::string_view period);

}  // namespace qp::ai
