/*
 * Reads, checks and stores the commands a bot answers to. A command comes in as JSON through
 * read_command, goes through normalized_command, and is saved by write_command, which packs its
 * reply and keyboard into one JSON column. The two record queries run the other way: they share
 * one column list and decode_command, which unpacks that column. Each function that takes the
 * database opens its own connection.
 */
#include "bots/slash_commands.hpp"

#include "bots/bot_answers.hpp"
#include "bots/json_members.hpp"
#include "bots/records_internal.hpp"
#include "common/unicode_text.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

// decode_command reads these columns by position, from 0 for id to 5 for enabled, so a change of
// order here needs the same change there.
constexpr const char* kCommandColumns = "SELECT id,bot_id,command,description,responses_json,enabled FROM bot_commands ";

// Compares single bytes, so a letter outside ASCII fails, and so does an upper-case one: the
// caller lower-cases first.
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

Result<BotCommand> read_command(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotCommand"));
    const Members members(value, mismatch);
    BotCommand command;
    command.id = QP_TRY(members.i64("id"));
    command.bot_id = QP_TRY(members.i64("botId"));
    command.command = QP_TRY(members.text("command"));
    command.description = QP_TRY(members.text("description"));
    command.response = QP_TRY(members.text("response"));
    if (const auto* buttons = members.find("buttons"); buttons != nullptr)
        command.buttons = QP_TRY(members.nested("buttons", *buttons, read_rows));
    command.enabled = QP_TRY(members.boolean("enabled"));
    return command;
}

void decode_responses(const Json& responses, BotCommand& command) {
    if (!responses.is_object()) return;
    if (const auto found = responses.find("default"); found != responses.end() && found->is_string())
        command.response = found->get<std::string>();
    if (const auto found = responses.find("buttons"); found != responses.end()) command.buttons = lenient_rows(*found);
}

BotCommand decode_command(const db::Statement& row) {
    BotCommand command;
    command.id = row.int64(0);
    command.bot_id = row.int64(1);
    command.command = row.text(2);
    command.description = row.text(3);
    // With exceptions turned off, text that is not JSON parses to a discarded value. That is no
    // object, so decode_responses returns at once and the command still loads, with an empty reply
    // and no buttons.
    decode_responses(Json::parse(row.text(4), nullptr, false), command);
    command.enabled = row.boolean(5);
    return command;
}

Result<std::vector<BotCommand>> list_commands(const db::Database& database, std::int64_t bot_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(std::string(kCommandColumns) + "WHERE bot_id=?1 ORDER BY command"));
    statement.bind(1, bot_id);
    std::vector<BotCommand> commands;
    while (QP_TRY(statement.step())) commands.push_back(decode_command(statement));
    return commands;
}

Result<BotCommand> get_command(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(std::string(kCommandColumns) + "WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return decode_command(statement);
}

Result<BotCommand> normalized_command(BotCommand command) {
    const auto trimmed = trim_white_space(command.command);
    // Skips a whole run of slashes: for "//Start" `first` is 2 and the name becomes "start". A
    // name that is empty or only slashes becomes empty, which valid_name refuses. A space behind
    // the slash stays, so "/ start" is refused too.
    const auto first = trimmed.find_first_not_of('/');
    command.command = first == std::string::npos ? std::string() : unicode_lower_case(trimmed.substr(first));
    if (!valid_name(command.command)) return fail(kCommandInvalid);
    command.description = trim_white_space(command.description);
    if (command.description.empty()) return fail(kCommandInvalid);
    command.response = trim_white_space(command.response);
    if (command.response.empty()) return fail(kCommandInvalid);
    return command;
}

Result<std::int64_t> command_bot(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("SELECT bot_id FROM bot_commands WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return statement.int64(0);
}

Result<std::int64_t> write_command(const db::Database& database, Random& random, std::optional<std::int64_t> id,
                                   std::int64_t owner, BotCommand command) {
    // Comes before the write, so a failed registration returns with the command's row unchanged.
    QP_CHECK(register_button_actions(database, random, owner, command.buttons));
    // Member order is fixed: "buttons", then "default".
    Json responses = Json::object();
    responses["buttons"] = Json(command.buttons);
    responses["default"] = command.response;
    const auto text = compact(responses);
    auto connection = QP_TRY(database.connect());
    if (id) {
        // The update leaves bot_id alone: `owner` serves only the button registration here and
        // does not move the command to another bot.
        auto statement = QP_TRY(connection.prepare(
            "UPDATE bot_commands SET command=?1,description=?2,responses_json=?3,enabled=?4,"
            "updated_at=CURRENT_TIMESTAMP WHERE id=?5"));
        statement.bind(1, command.command).bind(2, command.description).bind(3, text).bind(4, command.enabled);
        statement.bind(5, *id);
        QP_CHECK(statement.run());
        return *id;
    }
    auto statement = QP_TRY(connection.prepare(
        "INSERT INTO bot_commands(bot_id,command,description,responses_json,enabled)VALUES(?1,?2,?3,?4,?5)"));
    statement.bind(1, owner).bind(2, command.command).bind(3, command.description).bind(4, text);
    statement.bind(5, command.enabled);
    QP_CHECK(statement.run());
    // SQLite keeps the last rowid per connection, so it must be read from the one that ran the
    // insert.
    return connection.last_insert_rowid();
}

}  // namespace qp::bots
