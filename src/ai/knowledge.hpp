// Knowledge entries: short operator-written facts that belong to one agent, and the choice of those that
// fit an incoming message. An entry is plain text throughout: nothing in it is fetched, run or expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiKnowledge {
    std::int64_t id = 0;
    std::int64_t agent_id = 0;
    std::string category;
    std::string title;
    std::string content;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &AiKnowledge::id), field("agentId", &AiKnowledge::agent_id),
                               field("category", &AiKnowledge::category), field("title", &AiKnowledge::title),
                               field("content", &AiKnowledge::content), field("enabled", &AiKnowledge::enabled),
                               field("createdAt", &AiKnowledge::created_at),
                               field("updatedAt", &AiKnowledge::updated_at));
    }
};

inline constexpr std::size_t kMaxKnowledgeContentBytes = 200'000;
inline constexpr std::size_t kMaxRelevantEntries = 8;
inline constexpr std::size_t kMaxRelevantContentCharacters = 8'000;

// The entries of one agent, or of every agent without an id, disabled ones included; by category in
// byte order, then by title without regard to ASCII case. Store failures are the store's text.
Result<std::vector<AiKnowledge>> list_knowledge(const db::Database& database, std::optional<std::int64_t> agent_id);

// Creates an entry for the input's agent (no id), or replaces category, title, content and enabled of an
// existing one, which keeps its agent. Blank title or content, or content over 200,000 bytes as
// received: "AI_KNOWLEDGE_INVALID", nothing written.
Result<AiKnowledge> save_knowledge(const db::Database& database, std::optional<std::int64_t> id,
                                   const AiKnowledge& value);

// The words of a message as knowledge is matched against them: the lower-cased maximal runs of
// alphabetic and numeric characters that are at least 3 bytes long, repeats kept, in message order.
std::vector<std::string> knowledge_tokens(std::string_view message);

// The knowledge block for a message to the agent: its enabled entries that share most words with the
// message (at most 8), each as "[category] title", a line feed and the content's first 8,000
// characters, joined by a blank line. A message without any word gets the first 8 enabled entries.
Result<std::string> relevant_knowledge(const db::Database& database, std::int64_t agent_id, std::string_view message);

}  // namespace qp::ai
