/*
 * Reads, saves and deletes rows of ai_custom_actions, and deletes single rows of
 * ai_agent_knowledge. Each function opens its own connection and passes store failures on to the
 * caller. Rows from both the list query and the read-back after a save go through read_action, so
 * the two SELECTs must name the same columns in the same order.
 */
#include "ai/custom_actions.hpp"

#include "common/utf8.hpp"

namespace qp::ai {

Json to_json(const AiCustomAction& action) { return write_record(action); }

namespace {

// Columns are read by position. Types are checked first because SQLite does not hold a column to
// its declared type; one mismatching row, a NULL included, fails the whole call.
Result<AiCustomAction> read_action(const db::Statement& row) {
    using Type = db::Statement::Type;
    if (auto bad = row.type_mismatch(0, Type::Integer)) return fail(*bad);
    for (int column : {1, 2, 4, 5})
        if (auto bad = row.type_mismatch(column, Type::Text)) return fail(*bad);
    if (auto bad = row.type_mismatch(3, Type::Integer)) return fail(*bad);
    return AiCustomAction{row.int64(0), row.text(1), row.text(2), row.boolean(3), row.text(4), row.text(5)};
}

}  // namespace

Result<std::vector<AiCustomAction>> list_custom_actions(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,name,prompt,favourite,created_at,updated_at FROM ai_custom_actions "
        "ORDER BY favourite DESC,name COLLATE NOCASE"));
    std::vector<AiCustomAction> actions;
    while (QP_TRY(statement.step())) actions.push_back(QP_TRY(read_action(statement)));
    return actions;
}

Result<AiCustomAction> save_custom_action(const db::Database& database, std::optional<std::int64_t> id,
                                          const AiCustomAction& action) {
    const std::string name = trim_white_space(action.name);
    const std::string prompt = trim_white_space(action.prompt);
    if (name.empty() || prompt.empty()) return fail("AI_ACTION_INVALID");
    auto connection = QP_TRY(database.connect());
    {
        auto statement = QP_TRY(connection.prepare(
            id ? "UPDATE ai_custom_actions SET name=?1,prompt=?2,favourite=?3,updated_at=CURRENT_TIMESTAMP WHERE id=?4"
               : "INSERT INTO ai_custom_actions (name,prompt,favourite) VALUES (?1,?2,?3)"));
        statement.bind(1, name).bind(2, prompt).bind(3, action.favourite);
        if (id) statement.bind(4, *id);
        QP_CHECK(statement.run());
    }
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,name,prompt,favourite,created_at,updated_at FROM ai_custom_actions WHERE id=?1"));
    // The new id belongs to the connection that did the insert, so the read-back has to use that
    // same connection. Reading the row again returns the timestamps the database set.
    statement.bind(1, id ? *id : connection.last_insert_rowid());
    // An UPDATE that matches no row still succeeds, so an unknown id first shows up here.
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return read_action(statement);
}

Status delete_custom_action(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("DELETE FROM ai_custom_actions WHERE id=?1"));
    statement.bind(1, id);
    return statement.run();
}

Status delete_knowledge(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("DELETE FROM ai_agent_knowledge WHERE id=?1"));
    statement.bind(1, id);
    return statement.run();
}

}  // namespace qp::ai
