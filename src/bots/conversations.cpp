/*
 * Runs each query or edit on a connection opened inside the call, so the database rows are the
 * only state the functions share. The list functions fill their records straight from the result
 * columns, so the order of a SELECT's columns must stay that of the record's members. A failure in
 * connecting, preparing or stepping ends the call with that error, and rows gathered so far are
 * dropped. Tags travel as JSON text: update_subscriber writes what decode_tags later reads back.
 */
#include "bots/conversations.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

// The search as a LIKE pattern. "%" and "_" in it stay wildcards, which the operator may use on purpose.
std::string search_pattern(const std::string& search) { return "%" + trim_white_space(search) + "%"; }

// All or nothing: text that does not parse, a value that is no array, or a single element that is
// no string gives an empty list, so a bad column costs the row its tags but not its place in the
// listing. ["vip","new"] gives two tags, ["vip",7] gives none.
std::vector<std::string> decode_tags(const std::string& column) {
    // With exceptions turned off a parse failure yields a discarded value, which is no array, so
    // the check below catches it too.
    const auto parsed = Json::parse(column, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> tags;
    for (const auto& tag : parsed) {
        if (!tag.is_string()) return {};
        tags.push_back(tag.get<std::string>());
    }
    return tags;
}

}  // namespace

// The unread count is cleared before the messages are fetched: if the update fails nothing is
// returned, and if the later read fails the chat already counts as read. The inner block ends the
// update's statement and connection before the second connection is opened.
Result<std::vector<BotMessage>> list_messages(const db::Database& database, std::int64_t bot_id,
                                              const std::string& chat_id, std::uint32_t limit) {
    {
        auto connection = QP_TRY(database.connect());
        auto statement =
            QP_TRY(connection.prepare("UPDATE bot_conversations SET unread_count=0 WHERE bot_id=?1 AND chat_id=?2"));
        statement.bind(1, bot_id).bind(2, chat_id);
        QP_CHECK(statement.run());
    }
    // A limit of 0 becomes 1 and 500 becomes 300; the cast gives the signed 64-bit value bound to
    // LIMIT.
    const auto rows = static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, kMaxListedMessages));
    auto connection = QP_TRY(database.connect());
    // Descending order makes LIMIT keep the newest rows; ascending order would keep the oldest
    // ones of a long chat.
    auto statement = QP_TRY(connection.prepare(
        "SELECT bot_id,chat_id,message_id,sender_name,is_outgoing,content_type,text,sent_by,created_at "
        "FROM bot_messages WHERE bot_id=?1 AND chat_id=?2 ORDER BY created_at DESC LIMIT ?3"));
    statement.bind(1, bot_id).bind(2, chat_id).bind(3, rows);
    std::vector<BotMessage> messages;
    while (QP_TRY(statement.step())) {
        messages.push_back(BotMessage{statement.int64(0), statement.text(1), statement.text(2), statement.text(3),
                                      statement.boolean(4), statement.text(5), statement.text(6), statement.text(7),
                                      statement.text(8)});
    }
    // The rows came newest first, so they are turned round for reading from top to bottom.
    std::ranges::reverse(messages);
    return messages;
}

Result<std::vector<BotConversation>> list_conversations(const db::Database& database, std::optional<std::int64_t> bot_id,
                                                        const std::string& search) {
    auto connection = QP_TRY(database.connect());
    // ?1 and ?2 each stand in several places but are bound once. A NULL username makes only its
    // own comparison NULL, so the row can still match by title or last message.
    auto statement = QP_TRY(connection.prepare(
        "SELECT bot_id,chat_id,chat_type,title,username,last_message,last_message_at,unread_count,ai_paused,"
        "needs_human FROM bot_conversations WHERE (?1 IS NULL OR bot_id=?1) AND (title LIKE ?2 OR username LIKE ?2 "
        "OR last_message LIKE ?2) ORDER BY last_message_at DESC LIMIT ?3"));
    // Without a bot_id, ?1 is NULL and the rows of all bots pass; the search " ann " is bound as
    // "%ann%".
    statement.bind(1, bot_id).bind(2, search_pattern(search)).bind(3, kMaxListedConversations);
    std::vector<BotConversation> conversations;
    while (QP_TRY(statement.step())) {
        conversations.push_back(BotConversation{statement.int64(0), statement.text(1), statement.text(2),
                                                statement.text(3), statement.optional_text(4), statement.text(5),
                                                statement.text(6), statement.int64(7), statement.boolean(8),
                                                statement.boolean(9)});
    }
    return conversations;
}

// Filters as list_conversations does, but on names and username, with the latest active first.
// Subscribers who opted out are listed too.
Result<std::vector<BotSubscriber>> list_subscribers(const db::Database& database, std::optional<std::int64_t> bot_id,
                                                    const std::string& search) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT bot_id,telegram_user_id,chat_id,first_name,last_name,username,language_code,tags_json,opted_out,"
        "first_seen_at,last_active_at FROM bot_subscribers WHERE (?1 IS NULL OR bot_id=?1) AND (first_name LIKE ?2 "
        "OR last_name LIKE ?2 OR username LIKE ?2) ORDER BY last_active_at DESC LIMIT ?3"));
    statement.bind(1, bot_id).bind(2, search_pattern(search)).bind(3, kMaxListedSubscribers);
    std::vector<BotSubscriber> subscribers;
    while (QP_TRY(statement.step())) {
        subscribers.push_back(BotSubscriber{statement.int64(0), statement.text(1), statement.text(2), statement.text(3),
                                            statement.text(4), statement.optional_text(5), statement.optional_text(6),
                                            decode_tags(statement.text(7)), statement.boolean(8), statement.text(9),
                                            statement.text(10)});
    }
    return subscribers;
}

// Replaces the whole tag list and the opt-out flag, so a caller adding one tag must pass the old
// ones as well. An unknown subscriber matches no row and none is created.
Status update_subscriber(const db::Database& database, std::int64_t bot_id, const std::string& user_id,
                         const std::vector<std::string>& tags, bool opted_out) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "UPDATE bot_subscribers SET tags_json=?1,opted_out=?2 WHERE bot_id=?3 AND telegram_user_id=?4"));
    statement.bind(1, Json(tags).dump()).bind(2, opted_out).bind(3, bot_id).bind(4, user_id);
    return statement.run();
}

// Writes both flags in one statement; a caller changing one must pass the other's present value or
// it is overwritten.
Status set_conversation_state(const db::Database& database, std::int64_t bot_id, const std::string& chat_id,
                              bool ai_paused, bool needs_human) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "UPDATE bot_conversations SET ai_paused=?1,needs_human=?2 WHERE bot_id=?3 AND chat_id=?4"));
    statement.bind(1, ai_paused).bind(2, needs_human).bind(3, bot_id).bind(4, chat_id);
    return statement.run();
}

Result<std::vector<std::string>> active_chat_ids(const db::Database& database, std::int64_t bot_id) {
    auto connection = QP_TRY(database.connect());
    // DISTINCT gives a chat shared by several subscribers once, so a caller sending to each entry
    // reaches it once. One subscriber who has not opted out is enough to keep the chat in.
    auto statement =
        QP_TRY(connection.prepare("SELECT DISTINCT chat_id FROM bot_subscribers WHERE bot_id=?1 AND opted_out=0"));
    statement.bind(1, bot_id);
    std::vector<std::string> chats;
    while (QP_TRY(statement.step())) chats.push_back(statement.text(0));
    return chats;
}

}  // namespace qp::bots
