/*
 * Turns Bot API JSON into rows for subscribers, conversations, messages and groups. For an
 * incoming update, message_of picks the message, read_message flattens it into an IncomingMessage,
 * write_message stores that, and write_offset moves the bot past the update by the number
 * next_offset gives. The two incoming writers work on the caller's connection, while
 * store_outgoing opens its own. The JSON readers accept missing or mistyped members and fall back
 * to a default; only a message without a chat is refused.
 */
#include "bots/update_intake.hpp"

#include <limits>

#include "common/utf8.hpp"

namespace qp::bots {

namespace {

constexpr std::int64_t kLargestId = std::numeric_limits<std::int64_t>::max();

// The unsigned test must come first, because the JSON library also counts an unsigned number as an
// integer. A value such as 9223372036854775808, one above the signed maximum, is therefore dropped
// instead of turning negative. Fractions and numbers written as text give nothing.
std::optional<std::int64_t> integer_of(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(kLargestId)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::string text_member(const Json& object, const char* name) {
    const auto* value = member(object, name);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Unlike text_member, keeps a missing text apart from an empty one.
std::optional<std::string> optional_text_member(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The text of a message, else its caption, when either is text.
std::string message_text(const Json& message) {
    // An empty "text" still wins over the caption, since only its type is tested.
    if (const auto* text = member(message, "text"); text != nullptr && text->is_string()) return text->get<std::string>();
    return text_member(message, "caption");
}

// The first kind found in this order decides, and presence of the member is enough, whatever it
// holds. A message with none of the four is recorded as "text", even when it carries something
// else.
std::string content_type(const Json& message) {
    for (const char* kind : {"photo", "document", "video", "voice"}) {
        if (member(message, kind) != nullptr) return kind;
    }
    return "text";
}

// The UUID stands in only for a missing member; a "message_id" that is present goes through
// value_id as it is.
std::string message_id_or_uuid(const Json& message, Random& random) {
    if (const auto* id = member(message, "message_id"); id != nullptr) return value_id(id);
    return uuid_v4(random);
}

}  // namespace

// The pointer refers into `value`, so it must not outlive it. A member that holds JSON null is
// still found and gives a non-null pointer, so callers test the type themselves.
const Json* member(const Json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

std::string value_id(const Json* value) {
    if (value == nullptr) return "";
    if (value->is_string()) return value->get<std::string>();
    const auto number = integer_of(value);
    return number ? std::to_string(*number) : std::string();
}

std::optional<std::int64_t> next_offset(const Json& update) {
    const auto id = integer_of(member(update, "update_id"));
    // The largest id has no next offset to store; it is handled and fetched again, as an update
    // without an id would be.
    if (!id || *id == kLargestId) return std::nullopt;
    return *id + 1;
}

const Json* message_of(const Json& update) {
    if (const auto* message = member(update, "message")) return message;
    return member(update, "edited_message");
}

Result<IncomingMessage> read_message(const Json& update, const Json& message, Random& random) {
    const auto* chat = member(message, "chat");
    if (chat == nullptr) return fail(kUpdateInvalid);
    IncomingMessage incoming;
    incoming.chat_id = value_id(member(*chat, "id"));
    const auto* type = member(*chat, "type");
    // A chat whose type is missing or not text counts as private, which keeps it out of the group
    // table in write_message.
    incoming.chat_type = type != nullptr && type->is_string() ? type->get<std::string>() : "private";
    if (const auto* from = member(message, "from")) {
        incoming.sender_id = value_id(member(*from, "id"));
        incoming.first_name = text_member(*from, "first_name");
        incoming.last_name = text_member(*from, "last_name");
        incoming.username = optional_text_member(*from, "username");
        incoming.language_code = optional_text_member(*from, "language_code");
    }
    // The trim removes the joining space when one name is missing: "Ann" and "" give "Ann", and
    // two empty names give "".
    incoming.sender_name = trim_white_space(incoming.first_name + " " + incoming.last_name);
    const auto* title = member(*chat, "title");
    // Needs sender_name to be set already: a chat without a title is listed under the sender's
    // name.
    incoming.title = title != nullptr && title->is_string() ? title->get<std::string>() : incoming.sender_name;
    incoming.text = message_text(message);
    incoming.content_type = content_type(message);
    incoming.message_id = message_id_or_uuid(message, random);
    incoming.raw_metadata = update.dump();
    return incoming;
}

Status write_message(const db::Connection& connection, std::int64_t bot_id, const IncomingMessage& message) {
    // A message without a sender adds no subscriber; otherwise such messages would be stored under
    // an empty user id. From here on the first failing statement returns at once, and rows already
    // written are left for the caller's transaction to undo.
    if (!message.sender_id.empty()) {
        auto subscriber = QP_TRY(connection.prepare(
            "INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id,first_name,last_name,username,"
            "language_code)VALUES(?1,?2,?3,?4,?5,?6,?7)ON CONFLICT(bot_id,telegram_user_id)DO UPDATE SET "
            "chat_id=excluded.chat_id,first_name=excluded.first_name,last_name=excluded.last_name,"
            "username=excluded.username,language_code=excluded.language_code,last_active_at=CURRENT_TIMESTAMP"));
        subscriber.bind(1, bot_id)
            .bind(2, message.sender_id)
            .bind(3, message.chat_id)
            .bind(4, message.first_name)
            .bind(5, message.last_name)
            .bind(6, message.username)
            .bind(7, message.language_code);
        QP_CHECK(subscriber.run());
    }
    // A new conversation starts with one unread message, and a later message to the same chat adds
    // one, so a second makes it 2. The conflict branch keeps the stored chat_type. An edited
    // message takes this path too.
    auto conversation = QP_TRY(connection.prepare(
        "INSERT INTO bot_conversations(bot_id,chat_id,chat_type,title,username,last_message,unread_count)"
        "VALUES(?1,?2,?3,?4,?5,?6,1)ON CONFLICT(bot_id,chat_id)DO UPDATE SET title=excluded.title,"
        "username=excluded.username,last_message=excluded.last_message,last_message_at=CURRENT_TIMESTAMP,"
        "unread_count=bot_conversations.unread_count+1"));
    conversation.bind(1, bot_id)
        .bind(2, message.chat_id)
        .bind(3, message.chat_type)
        .bind(4, message.title)
        .bind(5, message.username)
        .bind(6, message.text);
    QP_CHECK(conversation.run());
    // A row that would break a uniqueness rule of the table is skipped without an error, so what
    // was stored first stays.
    auto stored = QP_TRY(connection.prepare(
        "INSERT OR IGNORE INTO bot_messages(bot_id,chat_id,message_id,sender_id,sender_name,content_type,text,"
        "raw_metadata)VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
    stored.bind(1, bot_id)
        .bind(2, message.chat_id)
        .bind(3, message.message_id)
        .bind(4, message.sender_id)
        .bind(5, message.sender_name)
        .bind(6, message.content_type)
        .bind(7, message.text)
        .bind(8, message.raw_metadata);
    QP_CHECK(stored.run());
    if (message.chat_type == "group" || message.chat_type == "supergroup" || message.chat_type == "channel") {
        auto group = QP_TRY(connection.prepare(
            "INSERT INTO bot_groups(bot_id,chat_id,title,chat_type)VALUES(?1,?2,?3,?4)ON CONFLICT(bot_id,chat_id)"
            "DO UPDATE SET title=excluded.title,last_seen_at=CURRENT_TIMESTAMP"));
        group.bind(1, bot_id).bind(2, message.chat_id).bind(3, message.title).bind(4, message.chat_type);
        QP_CHECK(group.run());
    }
    return ok();
}

// Also clears the last error. The offset moves even for a disabled bot; only its status is held
// back.
Status write_offset(const db::Connection& connection, std::int64_t bot_id, std::int64_t offset) {
    // A bot disabled while its worker finishes the update in hand stays "disabled": the settings update
    // wrote that status before the stop reached the worker.
    auto statement = QP_TRY(connection.prepare(
        "UPDATE telegram_bots SET update_offset=?1,status=CASE WHEN enabled=0 THEN status ELSE 'connected' END,"
        "last_error=NULL,last_connected_at=CURRENT_TIMESTAMP WHERE id=?2"));
    statement.bind(1, offset).bind(2, bot_id);
    return statement.run();
}

// The insert does not bind `created_at`; it goes only into the returned record. The message is
// written before the conversation, on separate connections, so a failure of the second step leaves
// the message stored.
Result<BotMessage> store_outgoing(const db::Database& database, std::int64_t bot_id, const std::string& chat_id,
                                  const Json& sent, const std::string& sent_by, Random& random,
                                  const std::string& created_at) {
    BotMessage record;
    record.bot_id = bot_id;
    record.chat_id = chat_id;
    record.message_id = message_id_or_uuid(sent, random);
    record.sender_name = "QuillPoster";
    record.is_outgoing = true;
    record.content_type = "text";
    record.text = message_text(sent);
    record.sent_by = sent_by;
    record.created_at = created_at;
    {
        auto connection = QP_TRY(database.connect());
        // Replaces a row that conflicts on a unique key, where the incoming writer keeps the old
        // one.
        auto statement = QP_TRY(connection.prepare(
            "INSERT OR REPLACE INTO bot_messages(bot_id,chat_id,message_id,sender_name,is_outgoing,content_type,"
            "text,raw_metadata,sent_by)VALUES(?1,?2,?3,'QuillPoster',1,'text',?4,?5,?6)"));
        statement.bind(1, bot_id)
            .bind(2, chat_id)
            .bind(3, record.message_id)
            .bind(4, record.text)
            .bind(5, sent.dump())
            .bind(6, sent_by);
        QP_CHECK(statement.run());
    }
    auto connection = QP_TRY(database.connect());
    // Only an existing conversation is changed: none is created here, and its unread count stays.
    auto statement = QP_TRY(connection.prepare(
        "UPDATE bot_conversations SET last_message=?1,last_message_at=CURRENT_TIMESTAMP WHERE bot_id=?2 AND "
        "chat_id=?3"));
    statement.bind(1, record.text).bind(2, bot_id).bind(3, chat_id);
    QP_CHECK(statement.run());
    return record;
}

}  // namespace qp::bots
