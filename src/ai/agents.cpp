/*
 * Reads and writes rows of ai_agents as AiAgent values. Both reads share one column list and one
 * decoder, which matches columns by position, so the list and the decoder must change together. A
 * save checks the input, normalises it, writes it and then loads the row again through get_agent,
 * so the caller gets the stored values rather than its own input. Functions that touch the
 * database open their own connection, and failures come back as results.
 */
#include "ai/agents.hpp"

#include <algorithm>
#include <string_view>

#include "ai/provider_records.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace qp::ai {

namespace {

// The order here is what decode_agent relies on: a column added in the middle shifts every index
// after it, kKeywordColumn included. The text stops after the table name so that each caller can
// append its own WHERE or ORDER BY.
constexpr std::string_view kAgentColumns =
    "SELECT id,name,description,provider,model,system_prompt,default_language,reply_style,context_messages,"
    "mode,same_language,natural_malaysian,use_crm,cooldown_seconds,max_consecutive_replies,grouping_seconds,"
    "keyword_exclusions,enabled,created_at,updated_at FROM ai_agents";

// Zero-based place of keyword_exclusions in kAgentColumns, with id as 0.
constexpr int kKeywordColumn = 16;

std::vector<std::string> read_keywords(const std::string& text) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an array
    // and so falls into the empty return below.
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> keywords;
    keywords.reserve(parsed.size());
    for (const auto& element : parsed) {
        // One element of another type drops the whole list: ["a", 1] reads as no keywords, not as
        // "a" alone.
        if (!element.is_string()) return {};
        keywords.push_back(element.get<std::string>());
    }
    return keywords;
}

// The comparison is exact, so "Automatic" or a value with a trailing space is refused.
bool is_mode(std::string_view mode) { return mode == "automatic" || mode == "approval" || mode == "suggest"; }

}  // namespace

Result<AiAgent> decode_agent(const db::Statement& row) {
    using Type = db::Statement::Type;
    // Only the content of this column is forgiven, not its type: text that is no JSON list reads
    // as empty, but a value that is not text fails the row.
    if (auto bad = row.type_mismatch(kKeywordColumn, Type::Text)) return fail(*bad);
    // Together with the keyword column, these two lists name each index from 0 to 19 once; a new
    // column needs an entry in one of them. Booleans are checked as integers because SQLite has no
    // type of its own for them.
    for (int column : {0, 8, 10, 11, 12, 13, 14, 15, 17})
        if (auto bad = row.type_mismatch(column, Type::Integer)) return fail(*bad);
    for (int column : {1, 2, 3, 4, 5, 6, 7, 9, 18, 19})
        if (auto bad = row.type_mismatch(column, Type::Text)) return fail(*bad);
    AiAgent agent;
    agent.keyword_exclusions = read_keywords(row.text(kKeywordColumn));
    agent.id = row.int64(0);
    agent.name = row.text(1);
    agent.description = row.text(2);
    agent.provider = row.text(3);
    agent.model = row.text(4);
    agent.system_prompt = row.text(5);
    agent.default_language = row.text(6);
    agent.reply_style = row.text(7);
    agent.context_messages = row.int64(8);
    agent.mode = row.text(9);
    agent.same_language = row.boolean(10);
    agent.natural_malaysian = row.boolean(11);
    agent.use_crm = row.boolean(12);
    agent.cooldown_seconds = row.int64(13);
    agent.max_consecutive_replies = row.int64(14);
    agent.grouping_seconds = row.int64(15);
    agent.enabled = row.boolean(17);
    agent.created_at = row.text(18);
    agent.updated_at = row.text(19);
    return agent;
}

Result<AiAgent> get_agent(const db::Database& database, std::int64_t id) {
    constexpr std::string_view kFailed = "Unable to load AI agent: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(std::string(kAgentColumns) + " WHERE id=?1");
    if (!statement) return fail(std::string(kFailed) + statement.error());
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return fail(std::string(kFailed) + row.error());
    // A step that succeeds without a row is turned into an error here, before the decoder would
    // read columns that are not there.
    if (!*row) return fail(std::string(kFailed) + "Query returned no rows");
    auto agent = decode_agent(*statement);
    if (!agent) return fail(std::string(kFailed) + agent.error());
    return agent;
}

Result<std::vector<AiAgent>> list_agents(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    // CURRENT_TIMESTAMP writes year first, so sorting the text sorts by time. It counts whole
    // seconds, so two saves within the same second have no fixed order.
    auto statement = QP_TRY(connection.prepare(std::string(kAgentColumns) + " ORDER BY enabled DESC, updated_at DESC"));
    // There is no partial list: the first row that fails to decode returns its error and the
    // agents collected so far are dropped.
    std::vector<AiAgent> agents;
    while (QP_TRY(statement.step())) agents.push_back(QP_TRY(decode_agent(statement)));
    return agents;
}

Status validate_agent_input(const AiAgentInput& input) {
    QP_CHECK(validate_provider(input.provider));
    if (trim_white_space(input.name).empty()) return fail("AI_AGENT_INVALID");
    if (trim_white_space(input.system_prompt).empty()) return fail("AI_AGENT_INVALID");
    // Counts bytes of the untrimmed prompt, so surrounding blanks and multi-byte characters use up
    // the limit; exactly kMaxSystemPromptBytes still passes.
    if (input.system_prompt.size() > kMaxSystemPromptBytes) return fail("AI_AGENT_INVALID");
    if (!is_mode(input.mode)) return fail("AI_AGENT_INVALID");
    return ok();
}

std::string keyword_exclusions_text(const std::vector<std::string>& keywords) {
    Json kept = Json::array();
    for (const auto& keyword : keywords) {
        // The cap counts entries kept, not entries read: blanks among the first 50 leave room for
        // later keywords. Duplicates are kept and do count.
        if (kept.size() == kMaxKeywordExclusions) break;
        auto trimmed = trim_white_space(keyword);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    // An empty list becomes "[]", which read_keywords turns back into no keywords.
    return kept.dump();
}

Result<AiAgent> save_agent(const db::Database& database, std::optional<std::int64_t> id, const AiAgentInput& input) {
    QP_CHECK(validate_agent_input(input));
    const std::string keywords = keyword_exclusions_text(input.keyword_exclusions);
    auto connection = QP_TRY(database.connect());
    const std::string failed = id ? "Unable to update AI agent: " : "Unable to create AI agent: ";
    // Both statements give parameters 1 to 17 the same meaning, so one chain of binds serves both;
    // a change to one numbering must be made in the other.
    auto statement = connection.prepare(
        id ? "UPDATE ai_agents SET name=?1,description=?2,provider=?3,model=?4,system_prompt=?5,default_language=?6,"
             "reply_style=?7,context_messages=?8,mode=?9,same_language=?10,natural_malaysian=?11,use_crm=?12,"
             "cooldown_seconds=?13,max_consecutive_replies=?14,grouping_seconds=?15,keyword_exclusions=?16,"
             "enabled=?17,updated_at=CURRENT_TIMESTAMP WHERE id=?18"
           : "INSERT INTO ai_agents (name,description,provider,model,system_prompt,default_language,reply_style,"
             "context_messages,mode,same_language,natural_malaysian,use_crm,cooldown_seconds,"
             "max_consecutive_replies,grouping_seconds,keyword_exclusions,enabled) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
    if (!statement) return fail(failed + statement.error());
    // Numbers out of range are pulled to the nearest limit instead of being refused:
    // context_messages of 0 is stored as 1, and 200 as 50.
    statement->bind(1, trim_white_space(input.name))
        .bind(2, trim_white_space(input.description))
        .bind(3, input.provider)
        .bind(4, trim_white_space(input.model))
        .bind(5, trim_white_space(input.system_prompt))
        .bind(6, input.default_language)
        .bind(7, input.reply_style)
        .bind(8, std::clamp<std::int64_t>(input.context_messages, 1, 50))
        .bind(9, input.mode)
        .bind(10, input.same_language)
        .bind(11, input.natural_malaysian)
        .bind(12, input.use_crm)
        .bind(13, std::clamp<std::int64_t>(input.cooldown_seconds, 0, 86'400))
        .bind(14, std::clamp<std::int64_t>(input.max_consecutive_replies, 1, 20))
        .bind(15, std::clamp<std::int64_t>(input.grouping_seconds, 0, 30))
        .bind(16, keywords)
        .bind(17, input.enabled);
    // Only the UPDATE has an eighteenth parameter.
    if (id) statement->bind(18, *id);
    if (auto ran = statement->run(); !ran) return fail(failed + ran.error());
    // SQLite keeps the last inserted id per connection, so it has to be asked of the connection
    // that ran the INSERT.
    const std::int64_t saved = id ? *id : connection.last_insert_rowid();
    // An UPDATE that matches no row is no error in SQLite; an unknown id is noticed only here, as
    // the load error of get_agent.
    return get_agent(database, saved);
}

Status delete_agent(const db::Database& database, std::int64_t id) {
    constexpr std::string_view kFailed = "Unable to delete AI agent: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("DELETE FROM ai_agents WHERE id=?1");
    if (!statement) return fail(std::string(kFailed) + statement.error());
    statement->bind(1, id);
    if (auto ran = statement->run(); !ran) return fail(std::string(kFailed) + ran.error());
    return ok();
}

}  // namespace qp::ai
