/*
 * Keeps a bot's command menu in Telegram in step with its stored commands. Saving and deleting
 * both change the database first and then hand over to publish_commands, which sends the bot's
 * whole enabled list. Outcomes go to the done callback: errors found before the API call reach it
 * before the method returns, later ones with Telegram's answer. A failed publish does not undo the
 * stored change.
 */
#include <utility>

#include "bots/bot_inner.hpp"
#include "bots/slash_commands.hpp"

namespace qp::bots {

void BotService::publish_commands(std::int64_t bot_id, std::function<void(Status)> done) const {
    auto token = bot_token(bot_id);
    if (!token) return done(fail(std::move(token).error()));
    auto commands = list_commands(inner_->database, bot_id);
    if (!commands) return done(fail(std::move(commands).error()));
    Json menu = Json::array();
    for (const auto& command : *commands) {
        // setMyCommands replaces the bot's previous list, so leaving a disabled command out takes
        // it off the menu: three commands with one disabled send two.
        if (command.enabled) menu.push_back({{"command", command.command}, {"description", command.description}});
    }
    api(*token, "setMyCommands", Json{{"commands", std::move(menu)}}, [done = std::move(done)](ApiResult answer) {
        if (!answer) return done(fail(std::move(answer).error().code));
        done(ok());
    });
}

void BotService::save_command(std::optional<std::int64_t> id, BotCommand command,
                              std::function<void(Result<BotCommand>)> done) const {
    auto checked = normalized_command(std::move(command));
    if (!checked) return done(fail(std::move(checked).error()));
    // An update registers, writes and publishes for the bot that owns the row, whatever the record says:
    // another bot's menu must not be sent with this one's commands.
    auto owner = id ? command_bot(inner_->database, *id) : Result<std::int64_t>(checked->bot_id);
    if (!owner) return done(fail(std::move(owner).error()));
    auto written = write_command(inner_->database, *Random::system(), id, *owner, std::move(*checked));
    if (!written) return done(fail(std::move(written).error()));
    const auto inner = inner_;
    // The callback holds the shared inner state, so the database is still there when the answer
    // comes. The command is read again by its row id, so the caller gets it as stored.
    publish_commands(*owner, [inner, row = *written, done = std::move(done)](Status published) {
        if (!published) return done(fail(std::move(published).error()));
        done(get_command(inner->database, row));
    });
}

void BotService::delete_command(std::int64_t id, std::function<void(Status)> done) const {
    // The owner is read before the delete, since afterwards no row is left to tell whose menu must
    // be published.
    auto owner = command_bot(inner_->database, id);
    if (!owner) return done(fail(std::move(owner).error()));
    {
        auto connection = inner_->database.connect();
        if (!connection) return done(fail(std::move(connection).error()));
        auto statement = connection->prepare("DELETE FROM bot_commands WHERE id=?1");
        if (!statement) return done(fail(std::move(statement).error()));
        statement->bind(1, id);
        if (auto deleted = statement->run(); !deleted) return done(fail(std::move(deleted).error()));
    }
    publish_commands(*owner, std::move(done));
}

}  // namespace qp::bots
