/*
 * Reads, lists and saves broadcasts, the messages a bot sends to its chats. read_broadcast builds
 * a record from JSON and decode_broadcast builds one from a row. save_broadcast checks a record,
 * registers its buttons, writes the row and answers with what get_broadcast then reads back. Each
 * query opens its own connection.
 */
#include "bots/broadcast.hpp"

#include "bots/json_members.hpp"
#include "bots/records_internal.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

// decode_broadcast reads these columns by position, so both change together. The trailing space
// lets callers append their WHERE clause directly.
constexpr const char* kColumns =
    "SELECT id,bot_id,name,message,inline_keyboard_json,status,scheduled_at,started_at,completed_at,created_at "
    "FROM bot_broadcasts ";

// The bot of a stored broadcast: an update registers its keyboard there whatever the record says.
Result<std::int64_t> broadcast_bot(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("SELECT bot_id FROM bot_broadcasts WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return statement.int64(0);
}

}  // namespace

// Members are read in turn and the first one that fails ends the reading with its error; mismatch
// supplies the text for a value that is not an object.
Result<BotBroadcast> read_broadcast(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotBroadcast"));
    const Members members(value, mismatch);
    BotBroadcast broadcast;
    broadcast.id = QP_TRY(members.i64("id"));
    broadcast.bot_id = QP_TRY(members.i64("botId"));
    broadcast.name = QP_TRY(members.text("name"));
    broadcast.message = QP_TRY(members.text("message"));
    // The key may be absent, in which case the buttons keep their default; if present, its value
    // has to pass read_rows.
    if (const auto* buttons = members.find("buttons"); buttons != nullptr)
        broadcast.buttons = QP_TRY(members.nested("buttons", *buttons, read_rows));
    broadcast.status = QP_TRY(members.text("status"));
    broadcast.scheduled_at = QP_TRY(members.opt_text("scheduledAt"));
    broadcast.started_at = QP_TRY(members.opt_text("startedAt"));
    broadcast.completed_at = QP_TRY(members.opt_text("completedAt"));
    broadcast.created_at = QP_TRY(members.text("createdAt"));
    return broadcast;
}

BotBroadcast decode_broadcast(const db::Statement& row) {
    BotBroadcast broadcast;
    broadcast.id = row.int64(0);
    broadcast.bot_id = row.int64(1);
    broadcast.name = row.text(2);
    broadcast.message = row.text(3);
    // The keyboard is stored as JSON text, which save_broadcast writes from the same rows.
    broadcast.buttons = stored_rows(row.text(4));
    broadcast.status = row.text(5);
    broadcast.scheduled_at = row.optional_text(6);
    broadcast.started_at = row.optional_text(7);
    broadcast.completed_at = row.optional_text(8);
    broadcast.created_at = row.text(9);
    return broadcast;
}

Result<BotBroadcast> get_broadcast(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(std::string(kColumns) + "WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return decode_broadcast(statement);
}

Result<std::vector<BotBroadcast>> list_broadcasts(const db::Database& database, std::optional<std::int64_t> bot_id) {
    auto connection = QP_TRY(database.connect());
    // With NULL as ?1 the first condition holds for each row, so all bots are listed; with 7 only
    // the rows of bot 7 match. The 300 highest ids are returned, highest first.
    auto statement =
        QP_TRY(connection.prepare(std::string(kColumns) + "WHERE ?1 IS NULL OR bot_id=?1 ORDER BY id DESC LIMIT 300"));
    statement.bind(1, bot_id);
    std::vector<BotBroadcast> broadcasts;
    while (QP_TRY(statement.step())) broadcasts.push_back(decode_broadcast(statement));
    return broadcasts;
}

// With an id it changes that broadcast, without one it inserts a new row.
Result<BotBroadcast> save_broadcast(const db::Database& database, Random& random, std::optional<std::int64_t> id,
                                    BotBroadcast broadcast) {
    const auto name = trim_white_space(broadcast.name);
    const auto message = trim_white_space(broadcast.message);
    // The size limit applies to the message as submitted, so white space that is trimmed before
    // storing still counts.
    if (name.empty() || message.empty() || broadcast.message.size() > kMaxBroadcastMessageBytes)
        return fail("BOT_BROADCAST_INVALID");
    // Keys registered under the record's bot would be looked up under the row's bot on a press and never
    // found; reading the row first also keeps an unknown id from registering anything.
    const std::int64_t owner = id ? QP_TRY(broadcast_bot(database, *id)) : broadcast.bot_id;
    // Comes before the keyboard is turned into text, so that any change the registration makes to
    // the buttons is part of the stored JSON.
    QP_CHECK(register_button_actions(database, random, owner, broadcast.buttons));
    const auto keyboard = compact(Json(broadcast.buttons));
    // Derived from the schedule alone; the status in the submitted record is ignored. Saving a
    // scheduled broadcast without a time makes it a draft again.
    const std::string status = broadcast.scheduled_at ? "scheduled" : "draft";
    auto connection = QP_TRY(database.connect());
    // The status condition protects a broadcast that has moved past these two states: the update
    // then matches no row, and the answer is the stored record, not the submitted one.
    auto statement = QP_TRY(connection.prepare(
        id ? "UPDATE bot_broadcasts SET name=?1,message=?2,inline_keyboard_json=?3,scheduled_at=?4,status=?5 "
             "WHERE id=?6 AND status IN('draft','scheduled')"
           : "INSERT INTO bot_broadcasts(bot_id,name,message,inline_keyboard_json,status,scheduled_at)"
             "VALUES(?1,?2,?3,?4,?5,?6)"));
    // The two statements number their parameters differently: ?1 is the name in the update but the
    // bot in the insert, as an update never moves a broadcast to another bot.
    if (id) {
        statement.bind(1, name).bind(2, message).bind(3, keyboard).bind(4, broadcast.scheduled_at);
        statement.bind(5, status).bind(6, *id);
    } else {
        statement.bind(1, broadcast.bot_id).bind(2, name).bind(3, message).bind(4, keyboard).bind(5, status);
        statement.bind(6, broadcast.scheduled_at);
    }
    QP_CHECK(statement.run());
    // The new id must come from the connection that did the insert. Reading the row back also
    // fills in columns the statement did not set, such as created_at.
    return get_broadcast(database, id ? *id : connection.last_insert_rowid());
}

}  // namespace qp::bots
