/*
 * Stores and reads the AI settings of accounts and of single chats. Reads check each column's type
 * before converting it, so an unexpected value becomes an error instead of a quiet conversion.
 * Saves check the mode first and then insert or overwrite the whole row. The account's and the
 * chat's values are not merged here.
 */
#include "ai/chat_settings.hpp"

namespace qp::ai {

// Both saves call this before opening a connection; the reads do not, so they return a stored mode
// as long as it is text. An empty string is not the same as absent and is refused.
Status validate_mode_optional(const std::optional<std::string>& mode) {
    if (!mode || *mode == "suggest" || *mode == "approval" || *mode == "automatic") return ok();
    return fail("AI_MODE_INVALID");
}

Result<std::vector<AiAccountSetting>> list_account_settings(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    // The LEFT JOIN keeps accounts that have no settings row. COALESCE turns their missing enabled
    // into 0, which lets the check below demand an integer there, while agent and mode may stay
    // NULL.
    auto statement = QP_TRY(connection.prepare(
        "SELECT a.id,s.agent_id,COALESCE(s.enabled,0),s.mode_override FROM telegram_accounts a "
        "LEFT JOIN ai_account_settings s ON s.account_id=a.id ORDER BY a.created_at"));
    std::vector<AiAccountSetting> settings;
    while (QP_TRY(statement.step())) {
        using Type = db::Statement::Type;
        // One value of the wrong type fails the whole list, not just its own entry.
        for (int column : {0, 2})
            if (auto bad = statement.type_mismatch(column, Type::Integer)) return fail(*bad);
        if (auto bad = statement.type_mismatch(1, Type::Integer, true)) return fail(*bad);
        if (auto bad = statement.type_mismatch(3, Type::Text, true)) return fail(*bad);
        settings.push_back({statement.int64(0), statement.optional_int64(1), statement.boolean(2),
                            statement.optional_text(3)});
    }
    return settings;
}

Result<AiChatSetting> get_chat_setting(const db::Database& database, std::int64_t account_id, const std::string& chat_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT account_id,chat_id,agent_id,enabled_override,mode_override,paused FROM ai_chat_settings "
        "WHERE account_id=?1 AND chat_id=?2"));
    statement.bind(1, account_id).bind(2, chat_id);
    // The override is left absent rather than false, so an unsaved chat does not read as one
    // switched off.
    if (!QP_TRY(statement.step())) return AiChatSetting{account_id, chat_id, std::nullopt, std::nullopt, std::nullopt, false};
    using Type = db::Statement::Type;
    for (int column : {0, 5})
        if (auto bad = statement.type_mismatch(column, Type::Integer)) return fail(*bad);
    for (int column : {2, 3})
        if (auto bad = statement.type_mismatch(column, Type::Integer, true)) return fail(*bad);
    if (auto bad = statement.type_mismatch(1, Type::Text)) return fail(*bad);
    if (auto bad = statement.type_mismatch(4, Type::Text, true)) return fail(*bad);
    // Three states: NULL means no override, 0 forces off and 1 forces on. A plain bool would lose
    // the first.
    std::optional<bool> enabled_override;
    if (!statement.is_null(3)) enabled_override = statement.boolean(3);
    return AiChatSetting{statement.int64(0), statement.text(1), statement.optional_int64(2), enabled_override,
                         statement.optional_text(4), statement.boolean(5)};
}

Status save_account_setting(const db::Database& database, const AiAccountSetting& setting) {
    QP_CHECK(validate_mode_optional(setting.mode_override));
    auto connection = QP_TRY(database.connect());
    // An absent agent or mode overwrites the stored one with NULL, so callers must pass the
    // complete setting, not just the changed fields.
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_account_settings (account_id,agent_id,enabled,mode_override) VALUES (?1,?2,?3,?4) "
        "ON CONFLICT(account_id) DO UPDATE SET agent_id=excluded.agent_id,enabled=excluded.enabled,"
        "mode_override=excluded.mode_override,updated_at=CURRENT_TIMESTAMP"));
    statement.bind(1, setting.account_id).bind(2, setting.agent_id).bind(3, setting.enabled).bind(4, setting.mode_override);
    return statement.run();
}

Status save_chat_setting(const db::Database& database, const AiChatSetting& setting) {
    QP_CHECK(validate_mode_optional(setting.mode_override));
    auto connection = QP_TRY(database.connect());
    // The conflict target needs a unique key over account and chat together; the same chat id
    // under two accounts gives two rows.
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO ai_chat_settings (account_id,chat_id,agent_id,enabled_override,mode_override,paused) "
        "VALUES (?1,?2,?3,?4,?5,?6) ON CONFLICT(account_id,chat_id) DO UPDATE SET agent_id=excluded.agent_id,"
        "enabled_override=excluded.enabled_override,mode_override=excluded.mode_override,paused=excluded.paused,"
        "updated_at=CURRENT_TIMESTAMP"));
    statement.bind(1, setting.account_id).bind(2, setting.chat_id).bind(3, setting.agent_id);
    // An absent override is written as NULL, which get_chat_setting reads back as absent; an
    // explicit false is stored as a value of its own.
    if (setting.enabled_override) statement.bind(4, *setting.enabled_override);
    else statement.bind_null(4);
    statement.bind(5, setting.mode_override).bind(6, setting.paused);
    return statement.run();
}

}  // namespace qp::ai
