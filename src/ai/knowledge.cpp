/*
 * Stores agents' knowledge entries and picks those that suit a message. relevant_knowledge splits
 * the message with knowledge_tokens, loads the agent's entries through list_knowledge, scores each
 * enabled one by the words found in it and joins the best into one text block. Message and entries
 * are lower-cased by the same function, without which the byte-wise search would miss words. The
 * SELECTs in list_knowledge and read_back must keep the column order that read_entry expects.
 */
#include "ai/knowledge.hpp"

#include <algorithm>

#include "common/unicode_text.hpp"
#include "common/utf8.hpp"

namespace qp::ai {

namespace {

// Counted in bytes, not characters: "ok" is dropped, while a two-letter Cyrillic word takes 4
// bytes and is kept.
constexpr std::size_t kMinTokenBytes = 3;

Result<AiKnowledge> read_entry(const db::Statement& row) {
    using Type = db::Statement::Type;
    for (int column : {0, 1, 5})
        if (auto bad = row.type_mismatch(column, Type::Integer)) return fail(*bad);
    for (int column : {2, 3, 4, 6, 7})
        if (auto bad = row.type_mismatch(column, Type::Text)) return fail(*bad);
    return AiKnowledge{row.int64(0), row.int64(1), row.text(2), row.text(3),
                       row.text(4),  row.boolean(5), row.text(6), row.text(7)};
}

// Must run on the connection that did the write, as last_insert_rowid is kept per connection.
// After an update with an unknown id, the missing row is reported here.
Result<AiKnowledge> read_back(const db::Connection& connection, std::int64_t id) {
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,agent_id,category,title,content,enabled,created_at,updated_at FROM ai_agent_knowledge WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return read_entry(statement);
}

bool is_word_character(char32_t c) { return is_unicode_alphabetic(c) || is_unicode_number(c); }

}  // namespace

Result<std::vector<AiKnowledge>> list_knowledge(const db::Database& database, std::optional<std::int64_t> agent_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,agent_id,category,title,content,enabled,created_at,updated_at FROM ai_agent_knowledge "
        "WHERE ?1 IS NULL OR agent_id=?1 ORDER BY category, title COLLATE NOCASE"));
    statement.bind(1, agent_id);
    std::vector<AiKnowledge> entries;
    while (QP_TRY(statement.step())) entries.push_back(QP_TRY(read_entry(statement)));
    return entries;
}

Result<AiKnowledge> save_knowledge(const db::Database& database, std::optional<std::int64_t> id,
                                   const AiKnowledge& value) {
    const std::string title = trim_white_space(value.title);
    const std::string content = trim_white_space(value.content);
    if (title.empty() || content.empty() || value.content.size() > kMaxKnowledgeContentBytes)
        return fail("AI_KNOWLEDGE_INVALID");
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        id ? "UPDATE ai_agent_knowledge SET category=?1,title=?2,content=?3,enabled=?4,"
             "updated_at=CURRENT_TIMESTAMP WHERE id=?5"
           : "INSERT INTO ai_agent_knowledge (category,title,content,enabled,agent_id) VALUES (?1,?2,?3,?4,?5)"));
    statement.bind(1, trim_white_space(value.category)).bind(2, title).bind(3, content).bind(4, value.enabled);
    // Parameter 5 is the row id in the UPDATE but the agent in the INSERT, so both statements
    // share the same binds.
    statement.bind(5, id ? *id : value.agent_id);
    QP_CHECK(statement.run());
    return read_back(connection, id ? *id : connection.last_insert_rowid());
}

std::vector<std::string> knowledge_tokens(std::string_view message) {
    const std::string lowered = unicode_lower_case(message);
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Closes the run from `start` up to `end`. Two separators in a row give a length of 0, which
    // the minimum drops.
    const auto close_run = [&](std::size_t end) {
        if (end - start >= kMinTokenBytes) tokens.emplace_back(lowered.substr(start, end - start));
    };
    std::size_t i = 0;
    while (i < lowered.size()) {
        const auto character = decode_utf8(lowered, i);
        if (!is_word_character(character.code_point)) {
            close_run(i);
            start = i + character.length;
        }
        i += character.length;
    }
    // Closes a word that reaches the end of the text, with no separator after it. For "Is 24h ok?"
    // the runs are 2, 3 and 2 bytes long, and only "24h" is kept.
    close_run(lowered.size());
    return tokens;
}

Result<std::string> relevant_knowledge(const db::Database& database, std::int64_t agent_id, std::string_view message) {
    const auto tokens = knowledge_tokens(message);
    auto entries = QP_TRY(list_knowledge(database, agent_id));

    // Points into `entries`, which must not change while the scores are in use.
    struct Scored {
        const AiKnowledge* entry;
        std::size_t score;
    };
    std::vector<Scored> scored;
    for (const auto& entry : entries) {
        if (!entry.enabled) continue;
        // Lowered once per entry; each token is then one substring search.
        const std::string haystack = unicode_lower_case(entry.title + " " + entry.content);
        std::size_t score = 0;
        // A token counts once per entry however often it occurs there, but a word repeated in the
        // message counts each time. The search is for substrings, so "art" also matches "party".
        for (const auto& token : tokens) score += haystack.find(token) != std::string::npos ? 1 : 0;
        scored.push_back({&entry, score});
    }
    // A stable sort keeps the category and title order among equal scores: 0, 2, 1, 2 puts the
    // second entry first, then the fourth, the third and the first.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

    std::string block;
    std::size_t kept = 0;
    for (const auto& [entry, score] : scored) {
        if (kept == kMaxRelevantEntries) break;
        // Scores are descending, so the first 0 ends the selection. Without tokens every score is
        // 0, and this test must not apply.
        if (!tokens.empty() && score == 0) break;
        if (kept > 0) block += "\n\n";
        block += "[" + entry->category + "] " + entry->title + "\n" +
                 first_characters(entry->content, kMaxRelevantContentCharacters);
        ++kept;
    }
    return block;
}

}  // namespace qp::ai
