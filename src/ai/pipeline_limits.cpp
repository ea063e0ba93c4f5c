/*
 * Decides whether a chat's automatic answers must pause, with two queries over its sent rows: the
 * age of the newest one, then the count of the last hour.
 */
#include "ai/pipeline_limits.hpp"

namespace qp::ai {

Result<bool> auto_reply_limit_reached(const db::Database& database, const AiAgent& agent, std::int64_t account_id,
                                      const std::string& chat_id) {
    auto connection = QP_TRY(database.connect());
    {
        // The age in whole seconds, cut towards zero: a reply sent 9.9 seconds ago is 9 seconds old.
        auto statement = QP_TRY(connection.prepare(
            "SELECT CAST((julianday('now')-julianday(created_at))*86400 AS INTEGER) FROM ai_reply_history "
            "WHERE account_id=?1 AND chat_id=?2 AND sent=1 ORDER BY id DESC LIMIT 1"));
        statement.bind(1, account_id).bind(2, chat_id);
        if (QP_TRY(statement.step())) {
            // With a cooldown of 10, an age of 9 blocks and an age of 10 passes on to the hourly
            // count, as does a NULL age.
            if (!statement.is_null(0) && statement.int64(0) < agent.cooldown_seconds) return true;
        }
    }
    auto statement = QP_TRY(connection.prepare(
        "SELECT COUNT(*) FROM ai_reply_history WHERE account_id=?1 AND chat_id=?2 AND sent=1 "
        "AND created_at>=datetime('now','-1 hour')"));
    statement.bind(1, account_id).bind(2, chat_id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    // With a maximum of 3, the third sent row already blocks.
    return statement.int64(0) >= agent.max_consecutive_replies;
}

}  // namespace qp::ai
