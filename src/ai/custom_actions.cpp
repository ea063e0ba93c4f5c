#include "ai/custom_actions.hpp"

namespace qp::ai {

Json to_json(const AiCustomAction& action) {
    Json json = Json::object();
    json["id"] = action.id;
    json["name"] = action.name;
    json["prompt"] = action.prompt;
    json["favourite"] = action.favourite;
    json["createdAt"] = action.created_at;
    json["updatedAt"] = action.updated_at;
    return json;
}

Result<std::vector<AiCustomAction>> list_custom_actions(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,name,prompt,favourite,created_at,updated_at FROM ai_custom_actions "
        "ORDER BY favourite DESC,name COLLATE NOCASE"));
    std::vector<AiCustomAction> actions;
    while (QP_TRY(statement.step())) {
        using Type = db::Statement::Type;
        if (auto bad = statement.type_mismatch(0, Type::Integer)) return fail(*bad);
        for (int column : {1, 2, 4, 5})
            if (auto bad = statement.type_mismatch(column, Type::Text)) return fail(*bad);
        if (auto bad = statement.type_mismatch(3, Type::Integer)) return fail(*bad);
        actions.push_back({statement.int64(0), statement.text(1), statement.text(2), statement.boolean(3),
                           statement.text(4), statement.text(5)});
    }
    return actions;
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
