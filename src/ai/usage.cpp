/*
 * Sums up AI activity since a period's start and turns the figures into JSON. usage() gets the
 * start from period_modifier and applies it to three tables: usage rows, reply history and
 * hand-offs.
 */
#include "ai/usage.hpp"

namespace qp::ai {

Json to_json(const AiUsage& usage) {
    Json json = Json::object();
    json["requests"] = usage.requests;
    json["inputTokens"] = usage.input_tokens;
    json["outputTokens"] = usage.output_tokens;
    json["failures"] = usage.failures;
    json["generatedReplies"] = usage.generated_replies;
    json["sentReplies"] = usage.sent_replies;
    json["handoffs"] = usage.handoffs;
    return json;
}

// "week" and "month" reach back from the current moment, not from midnight: at 15:30 on the 10th,
// "week" starts at 15:30 on the 3rd, but "today" at 00:00 UTC on the 10th.
std::string period_modifier(std::string_view period) {
    if (period == "today") return "start of day";
    if (period == "week") return "-7 days";
    if (period == "month") return "-30 days";
    return "-100 years";
}

namespace {

Result<std::int64_t> count(const db::Connection& connection, std::string_view sql, const std::string& modifier) {
    auto statement = QP_TRY(connection.prepare(sql));
    statement.bind(1, modifier);
    if (!QP_TRY(statement.step())) return 0;
    return statement.int64(0);
}

}  // namespace

Result<AiUsage> usage(const db::Database& database, std::string_view period) {
    auto modifier = period_modifier(period);
    auto connection = QP_TRY(database.connect());
    AiUsage figures;
    // SUM over no rows is NULL, hence the COALESCE to 0. Two rows with 100 and 50 input tokens,
    // one failed, give 2 requests, 150 tokens and 1 failure.
    auto statement = QP_TRY(connection.prepare(
        "SELECT COUNT(*),COALESCE(SUM(input_tokens),0),COALESCE(SUM(output_tokens),0),"
        "COALESCE(SUM(CASE WHEN success=0 THEN 1 ELSE 0 END),0) FROM ai_usage_stats "
        "WHERE created_at>=datetime('now',?1)"));
    statement.bind(1, modifier);
    if (QP_TRY(statement.step())) {
        figures.requests = statement.int64(0);
        figures.input_tokens = statement.int64(1);
        figures.output_tokens = statement.int64(2);
        figures.failures = statement.int64(3);
    }
    figures.generated_replies = QP_TRY(
        count(connection, "SELECT COUNT(*) FROM ai_reply_history WHERE created_at>=datetime('now',?1)", modifier));
    // Goes by when the history row was created, not sent: a reply written yesterday and approved
    // today is missing from "today".
    figures.sent_replies = QP_TRY(count(
        connection, "SELECT COUNT(*) FROM ai_reply_history WHERE sent=1 AND created_at>=datetime('now',?1)", modifier));
    figures.handoffs = QP_TRY(
        count(connection, "SELECT COUNT(*) FROM ai_handoff_queue WHERE created_at>=datetime('now',?1)", modifier));
    return figures;
}

}  // namespace qp::ai
