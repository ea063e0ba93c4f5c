/*
 * Reads rows of telegram_bots, each read on a connection it opens for itself. get_bot and
 * list_bots select kBotColumns and turn their rows into records through decode_bot, while
 * token_reference fetches the one column that the record leaves out. An unknown id comes back as
 * the error kNoRows, but an empty table gives an empty list.
 */
#include "bots/bot_records.hpp"

#include <fmt/format.h>

#include "bots/records_internal.hpp"

namespace qp::bots {

// Columns are read by position, so a change to kBotColumns must be matched here: index 7, for
// example, is ai_agent_id.
TelegramBot decode_bot(const db::Statement& row) {
    TelegramBot bot;
    bot.id = row.int64(0);
    bot.local_name = row.text(1);
    bot.telegram_bot_id = row.text(2);
    bot.display_name = row.text(3);
    bot.username = row.text(4);
    bot.status = row.text(5);
    bot.enabled = row.boolean(6);
    bot.ai_agent_id = row.optional_int64(7);
    bot.ai_mode = row.text(8);
    bot.last_error = row.optional_text(9);
    bot.last_connected_at = row.optional_text(10);
    bot.created_at = row.text(11);
    return bot;
}

Result<TelegramBot> get_bot(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(fmt::format("SELECT {} FROM telegram_bots WHERE id=?1", kBotColumns)));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return decode_bot(statement);
}

Result<std::vector<TelegramBot>> list_bots(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(
        connection.prepare(fmt::format("SELECT {} FROM telegram_bots ORDER BY created_at DESC", kBotColumns)));
    std::vector<TelegramBot> bots;
    while (QP_TRY(statement.step())) bots.push_back(decode_bot(statement));
    return bots;
}

Result<std::string> token_reference(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("SELECT token_reference FROM telegram_bots WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return statement.text(0);
}

// Neither case nor white space is normalised: "AI_ONLY" and an empty string are both refused.
bool valid_ai_mode(std::string_view mode) {
    return mode == "ai_only" || mode == "rules_only" || mode == "rules_first";
}

}  // namespace qp::bots
