/*
 * Stores and reads the AI's database rows and keeps nothing in memory between calls, so the status
 * column alone decides what may happen to a pending reply. insert_pending files it and
 * link_pending_history ties it to its history row. claim_pending moves it to 'approved', from
 * where mark_pending_sent ends it as 'sent' or release_pending puts it back, while ignore_pending
 * ends it straight from 'pending'. Each status change names its starting status in the WHERE
 * clause, so a call out of order changes no row. The history, usage and hand-off writers append
 * single rows.
 */
#include "ai/reply_records.hpp"

#include <algorithm>

namespace qp::ai {

namespace {

// read_pending picks its values by position, so a column added or moved here must be moved there
// too. The text ends in a space because callers append their WHERE directly.
constexpr const char* kPendingColumns =
    "SELECT id,agent_id,account_id,chat_id,chat_title,incoming_message,suggested_reply,mode,status,created_at "
    "FROM ai_pending_replies ";

// Checks the type of all ten columns before reading one, so a row with an unexpected type becomes
// an error instead of a silently converted value. Only agent_id, column 1, is read as optional.
Result<AiPendingReply> read_pending(const db::Statement& row) {
    using Type = db::Statement::Type;
    for (int column : {0, 2})
        if (auto bad = row.type_mismatch(column, Type::Integer)) return fail(*bad);
    if (auto bad = row.type_mismatch(1, Type::Integer, true)) return fail(*bad);
    for (int column : {3, 4, 5, 6, 7, 8, 9})
        if (auto bad = row.type_mismatch(column, Type::Text)) return fail(*bad);
    return AiPendingReply{row.int64(0), row.optional_int64(1), row.int64(2), row.text(3), row.text(4),
                          row.text(5),  row.text(6),           row.text(7),  row.text(8), row.text(9)};
}

// Positions follow the SELECT in list_history. Column 10 is sent, checked as an integer and then
// read as a boolean; account_id and chat_id, columns 2 and 3, are the two that may be absent.
Result<AiReplyHistory> read_history(const db::Statement& row) {
    using Type = db::Statement::Type;
    for (int column : {0, 10})
        if (auto bad = row.type_mismatch(column, Type::Integer)) return fail(*bad);
    if (auto bad = row.type_mismatch(2, Type::Integer, true)) return fail(*bad);
    if (auto bad = row.type_mismatch(3, Type::Text, true)) return fail(*bad);
    for (int column : {1, 4, 5, 6, 7, 8, 9, 11})
        if (auto bad = row.type_mismatch(column, Type::Text)) return fail(*bad);
    return AiReplyHistory{row.int64(0), row.text(1),  row.optional_int64(2), row.optional_text(3),
                          row.text(4),  row.text(5),  row.text(6),           row.text(7),
                          row.text(8),  row.text(9),  row.boolean(10),       row.text(11)};
}

Result<AiPendingReply> read_pending_by_id(const db::Connection& connection, std::int64_t id) {
    auto statement = QP_TRY(connection.prepare(std::string(kPendingColumns) + "WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return read_pending(statement);
}

// Runs one statement binding only the row id; answers how many rows it changed.
Result<int> change_row(const db::Database& database, const char* sql, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    statement.bind(1, id);
    QP_CHECK(statement.run());
    // SQLite keeps this count per connection, so it has to be asked here, before the connection is
    // gone. It counts the rows the WHERE clause matched: with an id condition, 0 or 1.
    return connection.changes();
}

// Runs one statement that binds nothing.
Status run_alone(const db::Database& database, const char* sql) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    return statement.run();
}

}  // namespace

Result<std::int64_t> record_history(const db::Database& database, const AiAssistantRequest& request,
                                    const std::string& provider, const std::string& model,
                                    const std::string& response, const std::string& mode, const std::string& status,
                                    bool sent, const std::optional<std::string>& error_code) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_reply_history(operation,account_id,chat_id,incoming_message,ai_response,provider,model,mode,"
        "status,sent,error_code)VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"));
    // The numbers follow the column list, not the argument order: response is bound as 5, ahead of
    // provider and model, although it comes after them in the signature.
    statement.bind(1, request.action)
        .bind(2, request.account_id)
        .bind(3, request.chat_id)
        .bind(4, request.input)
        .bind(5, response)
        .bind(6, provider)
        .bind(7, model)
        .bind(8, mode)
        .bind(9, status)
        .bind(10, sent)
        .bind(11, error_code);
    QP_CHECK(statement.run());
    return connection.last_insert_rowid();
}

Result<std::int64_t> record_auto_history(const db::Database& database, std::int64_t agent_id, std::int64_t account_id,
                           const std::string& chat_id, const std::string& incoming, const std::string& response,
                           const std::string& provider, const std::string& model, const std::string& mode,
                           const std::string& status, bool sent) {
    // Agent 7 is stored as "agent:7" in error_code, so a value in that column does not by itself
    // mean that the reply failed.
    const auto agent = "agent:" + std::to_string(agent_id);
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_reply_history(operation,account_id,chat_id,incoming_message,ai_response,provider,model,mode,"
        "status,sent,error_code)VALUES('auto_reply',?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
    // The operation is a literal in the SQL, so the numbering starts at the account, one lower
    // than in record_history. Text and ids are stored as given; mark_pending_sent may later have
    // to find this row by comparing them for equality.
    statement.bind(1, account_id)
        .bind(2, chat_id)
        .bind(3, incoming)
        .bind(4, response)
        .bind(5, provider)
        .bind(6, model)
        .bind(7, mode)
        .bind(8, status)
        .bind(9, sent)
        .bind(10, agent);
    QP_CHECK(statement.run());
    return connection.last_insert_rowid();
}

// Adds one row for each call. created_at is left to the table, and usage() selects its period by
// that column and counts a row with success 0 as a failure.
Status record_usage(const db::Database& database, const std::string& provider, const std::string& model,
                    const std::string& operation, std::int64_t input_tokens, std::int64_t output_tokens, bool success,
                    const std::optional<std::string>& error_code) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_usage_stats(provider,model,operation,input_tokens,output_tokens,success,error_code)"
        "VALUES(?1,?2,?3,?4,?5,?6,?7)"));
    statement.bind(1, provider)
        .bind(2, model)
        .bind(3, operation)
        .bind(4, input_tokens)
        .bind(5, output_tokens)
        .bind(6, success)
        .bind(7, error_code);
    return statement.run();
}

Result<std::vector<AiReplyHistory>> list_history(const db::Database& database, std::uint32_t limit) {
    // A limit of 0 becomes 1 and 10,000 becomes 500, so no caller gets an unbounded read or an
    // empty list merely because of the limit.
    const auto clamped = static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, kMaxHistoryRows));
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,operation,account_id,chat_id,incoming_message,ai_response,provider,model,mode,status,sent,"
        "created_at FROM ai_reply_history ORDER BY id DESC LIMIT ?1"));
    statement.bind(1, clamped);
    // One unreadable row fails the whole list; the rows collected before it are dropped.
    std::vector<AiReplyHistory> rows;
    while (QP_TRY(statement.step())) rows.push_back(QP_TRY(read_history(statement)));
    return rows;
}

// Also takes away the rows usage() counts as generated and sent replies, so those two figures drop
// to 0, while requests and tokens, kept in ai_usage_stats, stay.
Status clear_history(const db::Database& database) { return run_alone(database, "DELETE FROM ai_reply_history"); }

Status clear_summaries(const db::Database& database) {
    return run_alone(database, "DELETE FROM ai_chat_summaries");
}

Result<AiPendingReply> insert_pending(const db::Database& database, std::optional<std::int64_t> agent_id,
                                      std::int64_t account_id, const std::string& chat_id,
                                      const std::string& chat_title, const std::string& incoming,
                                      const std::string& reply, const std::string& mode) {
    std::int64_t id = 0;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = QP_TRY(connection.prepare(
            "INSERT INTO ai_pending_replies(agent_id,account_id,chat_id,chat_title,incoming_message,suggested_reply,"
            "mode)VALUES(?1,?2,?3,?4,?5,?6,?7)"));
        statement.bind(1, agent_id)
            .bind(2, account_id)
            .bind(3, chat_id)
            .bind(4, chat_title)
            .bind(5, incoming)
            .bind(6, reply)
            .bind(7, mode);
        QP_CHECK(statement.run());
        // The row id belongs to the connection that made the insert, so it is read before the
        // block ends. get_pending then reads the row back over a new connection, because status
        // and created_at are filled in by the table and not known here.
        id = connection.last_insert_rowid();
    }
    return get_pending(database, id);
}

Result<AiPendingReply> get_pending(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    return read_pending_by_id(connection, id);
}

Result<std::vector<AiPendingReply>> list_pending(const db::Database& database, const std::string& status) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(
        connection.prepare(std::string(kPendingColumns) + "WHERE ?1='' OR status=?1 ORDER BY id DESC LIMIT ?2"));
    // The status is bound once and used twice: with '' the first test holds for every row, with
    // 'sent' it fails and only rows of that status pass.
    statement.bind(1, status).bind(2, static_cast<std::int64_t>(kPendingListLimit));
    std::vector<AiPendingReply> rows;
    while (QP_TRY(statement.step())) rows.push_back(QP_TRY(read_pending(statement)));
    return rows;
}

// Test and change are one UPDATE, so there is no gap in which a claim could slip in. An unknown id
// changes no row either and gives the same error as a resolved one.
Status ignore_pending(const db::Database& database, std::int64_t id) {
    const auto changed = QP_TRY(change_row(
        database,
        "UPDATE ai_pending_replies SET status='ignored',resolved_at=CURRENT_TIMESTAMP WHERE id=?1 AND status='pending'",
        id));
    if (changed == 0) return fail(kPendingAlreadyResolved);
    return ok();
}

// Leaves resolved_at alone, since a claimed reply is not settled yet: the send may still fail and
// release_pending undo the claim. mark_pending_sent writes the time.
Status claim_pending(const db::Database& database, std::int64_t id) {
    const auto changed = QP_TRY(change_row(
        database, "UPDATE ai_pending_replies SET status='approved' WHERE id=?1 AND status='pending'", id));
    if (changed == 0) return fail(kPendingAlreadyResolved);
    return ok();
}

// The row count is not looked at: releasing a row that is not 'approved' succeeds and changes
// nothing, so a reply already sent or ignored is not reopened.
Status release_pending(const db::Database& database, std::int64_t id) {
    QP_CHECK(change_row(database, "UPDATE ai_pending_replies SET status='pending' WHERE id=?1 AND status='approved'",
                        id));
    return ok();
}

Status link_pending_history(const db::Database& database, std::int64_t id, std::int64_t history_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("UPDATE ai_pending_replies SET history_id=?2 WHERE id=?1"));
    statement.bind(1, id).bind(2, history_id);
    return statement.run();
}

// Both updates share one write transaction, so the queue and the history change together at the
// commit. The row must have been claimed first.
Status mark_pending_sent(const db::Database& database, std::int64_t id, bool edited) {
    auto connection = QP_TRY(database.connect());
    auto transaction = QP_TRY(db::write_transaction(connection));
    auto resolved = QP_TRY(connection.prepare(
        "UPDATE ai_pending_replies SET status='sent',resolved_at=CURRENT_TIMESTAMP WHERE id=?1 AND status='approved'"));
    resolved.bind(1, id);
    QP_CHECK(resolved.run());
    // Nothing was claimed, as on a second call for the same reply: the history is left untouched
    // and the call still succeeds.
    if (connection.changes() == 0) return transaction.commit();
    // The reply was written once, as generated; its row now says it went out, so nothing counts it twice.
    auto history = QP_TRY(connection.prepare(
        "UPDATE ai_reply_history SET status='sent',sent=1,approved=1,user_edited=?2 WHERE id=("
        "SELECT COALESCE(p.history_id,(SELECT h.id FROM ai_reply_history h WHERE h.operation='auto_reply' "
        "AND h.status='pending' AND h.account_id=p.account_id AND h.chat_id=p.chat_id "
        "AND h.incoming_message=p.incoming_message AND h.ai_response=p.suggested_reply ORDER BY h.id DESC LIMIT 1)) "
        "FROM ai_pending_replies p WHERE p.id=?1)"));
    // When the reply has no tied row and no match is found, the inner SELECT gives NULL, which
    // equals no id. No history row changes then, but the reply is still committed as sent.
    history.bind(1, id).bind(2, edited);
    QP_CHECK(history.run());
    return transaction.commit();
}

// Resets every claim, whoever holds it, so it must run before approvals can start. During a send
// it would make the row claimable again, and the message could go out twice.
Status reset_interrupted_approvals(const db::Database& database) {
    return run_alone(database, "UPDATE ai_pending_replies SET status='pending' WHERE status='approved'");
}

// Does not look for an earlier hand-off of the same source; each row added counts in the handoffs
// figure of usage().
Status create_handoff(const db::Database& database, const std::string& source_type, std::int64_t source_id,
                      const std::string& chat_id, const std::string& reason) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_handoff_queue(source_type,source_id,chat_id,reason) VALUES(?1,?2,?3,?4)"));
    statement.bind(1, source_type).bind(2, source_id).bind(3, chat_id).bind(4, reason);
    return statement.run();
}

}  // namespace qp::ai
