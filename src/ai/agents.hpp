// AI agents: the personas that answer incoming messages, one row of ai_agents each. The reply pipeline
// and the bots read an agent afresh for every message, so a saved change applies from the next one on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace qp::ai {

struct AiAgent {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::string provider;
    std::string model;
    std::string system_prompt;
    std::string default_language = "auto";
    std::string reply_style = "friendly";
    std::int64_t context_messages = 20;
    std::string mode = "suggest";
    bool same_language = true;
    bool natural_malaysian = true;
    bool use_crm = true;
    std::int64_t cooldown_seconds = 10;
    std::int64_t max_consecutive_replies = 5;
    std::int64_t grouping_seconds = 3;
    std::vector<std::string> keyword_exclusions;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", &AiAgent::id), field("name", &AiAgent::name), field("description", &AiAgent::description),
            field("provider", &AiAgent::provider), field("model", &AiAgent::model),
            field("systemPrompt", &AiAgent::system_prompt), field("defaultLanguage", &AiAgent::default_language),
            field("replyStyle", &AiAgent::reply_style), field("contextMessages", &AiAgent::context_messages),
            field("mode", &AiAgent::mode), field("sameLanguage", &AiAgent::same_language),
            field("naturalMalaysian", &AiAgent::natural_malaysian), field("useCrm", &AiAgent::use_crm),
            field("cooldownSeconds", &AiAgent::cooldown_seconds),
            field("maxConsecutiveReplies", &AiAgent::max_consecutive_replies),
            field("groupingSeconds", &AiAgent::grouping_seconds),
            field("keywordExclusions", &AiAgent::keyword_exclusions), field("enabled", &AiAgent::enabled),
            field("createdAt", &AiAgent::created_at), field("updatedAt", &AiAgent::updated_at));
    }
};

// What the page sends to save an agent: every member is required.
struct AiAgentInput {
    std::string name;
    std::string description;
    std::string provider;
    std::string model;
    std::string system_prompt;
    std::string default_language;
    std::string reply_style;
    std::int64_t context_messages = 20;
    std::string mode;
    bool same_language = true;
    bool natural_malaysian = true;
    bool use_crm = true;
    std::int64_t cooldown_seconds = 10;
    std::int64_t max_consecutive_replies = 5;
    std::int64_t grouping_seconds = 3;
    std::vector<std::string> keyword_exclusions;
    bool enabled = true;

    static constexpr auto fields() {
        return std::make_tuple(
            field("name", &AiAgentInput::name), field("description", &AiAgentInput::description),
            field("provider", &AiAgentInput::provider), field("model", &AiAgentInput::model),
            field("systemPrompt", &AiAgentInput::system_prompt),
            field("defaultLanguage", &AiAgentInput::default_language),
            field("replyStyle", &AiAgentInput::reply_style),
            field("contextMessages", &AiAgentInput::context_messages), field("mode", &AiAgentInput::mode),
            field("sameLanguage", &AiAgentInput::same_language),
            field("naturalMalaysian", &AiAgentInput::natural_malaysian), field("useCrm", &AiAgentInput::use_crm),
            field("cooldownSeconds", &AiAgentInput::cooldown_seconds),
            field("maxConsecutiveReplies", &AiAgentInput::max_consecutive_replies),
            field("groupingSeconds", &AiAgentInput::grouping_seconds),
            field("keywordExclusions", &AiAgentInput::keyword_exclusions), field("enabled", &AiAgentInput::enabled));
    }
};

inline constexpr std::size_t kMaxSystemPromptBytes = 50'000;
inline constexpr std::size_t kMaxKeywordExclusions = 50;

// One row of the agent query (id, name, ..., keyword_exclusions, enabled, created_at, updated_at).
// Keyword exclusions that are not a JSON array of strings read as none, so a damaged column never
// hides the agent; any other column of the wrong type is the row's error.
Result<AiAgent> decode_agent(const db::Statement& row);

// "Unable to load AI agent: " and the store's text, also for an id without a row.
Result<AiAgent> get_agent(const db::Database& database, std::int64_t id);
// Enabled agents first, then the most recently saved.
Result<std::vector<AiAgent>> list_agents(const db::Database& database);

// The checks in order (provider, name, prompt, prompt size, mode: "AI_PROVIDER_UNSUPPORTED" or
// "AI_AGENT_INVALID"); nothing is written before they pass.
Status validate_agent_input(const AiAgentInput& input);
// The stored form of the exclusions: trimmed, blanks dropped, the first 50 kept, as compact JSON.
std::string keyword_exclusions_text(const std::vector<std::string>& keywords);
// Creates (no id) or replaces the agent and answers it as read back.
Result<AiAgent> save_agent(const db::Database& database, std::optional<std::int64_t> id, const AiAgentInput& input);
// An id without a row is no error. The agent's knowledge goes with it; the settings, pending replies
// and bots that named it keep their rows with the agent cleared.
Status delete_agent(const db::Database& database, std::int64_t id);

}  // namespace qp::ai
