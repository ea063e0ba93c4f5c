// The bot commands through the real dispatcher and runtime, on a real store, with tokens in an in-memory
// keychain and every Bot API call going to the fake Bot API over HTTPS on loopback.
#include <gmock/gmock.h>

#include <fstream>
#include <set>
#include <sstream>

#include "bot_token.hpp"
#include "commands/bot_commands.hpp"
#include "fakes/bot_api/fake_bot_api.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using fake_bot_api::FakeBotApi;
using fake_http::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using bots::test::kToken;
using namespace std::chrono_literals;

// The fake's getMe answer for the known token. The id is a number here and is stored and returned
// as the text "777".
const Json kShopBot = {{"id", 777}, {"first_name", "Shop Bot"}, {"username", "shop_bot"}};

// Binary mode keeps the bytes as they are on disk, which matters because the files searched are
// not all text. A file that cannot be opened reads as empty.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The in-memory keychain, also able to say how many bot items it holds.
class CountingKeychain final : public secrets::Backend {
public:
    secrets::BackendResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override {
        return memory.find(service, account);
    }
    // The account is noted after the store has succeeded, so a refused store leaves the count as
    // it was. The set holds account names, so storing under the same one twice counts once, and
    // items of other services are not counted.
    secrets::BackendResult<void> store(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
        auto stored = memory.store(service, account, secret);
        if (stored && service == secrets::kBotService) accounts.insert(account);
        return stored;
    }
    // Mirrors store(): an account leaves the set once the removal has succeeded.
    secrets::BackendResult<void> remove(const std::string& service, const std::string& account) override {
        auto removed = memory.remove(service, account);
        if (removed && service == secrets::kBotService) accounts.erase(account);
        return removed;
    }
    // Open to the tests, which use it to make the next call fail or to take an item away without
    // going through the counting.
    secrets::MemoryBackend memory;
    std::set<std::string> accounts;
};

// Commands run against a real store, with two ends replaced: secrets go to the counting keychain
// and Bot API calls go to the fake. The helpers read the table and the keychain directly, so a
// test can compare what a command answered with what it left behind. The token_reference column
// links a bot's row to its keychain item.
class BotCommands : public test::DispatcherTest {
protected:
    BotCommands() : DispatcherTest("qp-bot-commands") {}
    void register_commands(Dispatcher& dispatcher) override { register_bot_commands(dispatcher); }
    // The fake serves HTTPS with a certificate of its own test authority, so the client needs that
    // authority's bundle as well as the address.
    bots::BotOptions bot_options() override {
        bots::BotOptions options;
        options.base_url = fake.base();
        options.ca_bundle = fake_http::TestCertificateAuthority::shared().bundle();
        return options;
    }
    // The keychain and the known token are put in place before the base sets up, so whatever the
    // base starts already finds them.
    void SetUp() override {
        secrets::use_backend(keychain);
        fake.add_token(kToken, kShopBot);
        DispatcherTest::SetUp();
    }

    Json connect(const std::string& token, const std::string& name) {
        return ok("connect_telegram_bot", {{"input", {{"token", token}, {"localName", name}}}});
    }
    std::string connect_error(const std::string& token, const std::string& name) {
        return error("connect_telegram_bot", {{"input", {{"token", token}, {"localName", name}}}});
    }
    // Returns -1 when the query fails, a number that no count in these tests is compared with.
    std::int64_t count(const std::string& sql) {
        auto connection = database().connect();
        EXPECT_TRUE(connection);
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << value.error();
        return value.value_or(-1);
    }
    // Gives the account name under which the bot's token is stored. For an unknown id it is empty.
    std::string reference_of(std::int64_t id) {
        auto connection = database().connect();
        return connection->query_text("SELECT token_reference FROM telegram_bots WHERE id=" + std::to_string(id))
            .value_or("");
    }
    // A failed lookup and a missing item both come back as no value.
    std::optional<std::string> keychain_item(const std::string& reference) {
        auto found = keychain->find(secrets::kBotService, reference);
        return found ? *found : std::nullopt;
    }
    std::size_t keychain_items() const { return keychain->accounts.size(); }

    std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>();
    FakeBotApi fake;
};

TEST_F(BotCommands, connect_checks_token_and_name_before_any_request) {
    // The checks run before the network: a token of the wrong form, a name of 101 bytes and a
    // blank name each fail without a request. The fake records unknown tokens too, so an empty
    // list means that nothing was sent.
    EXPECT_EQ(connect_error("123:short", "Shop"), "BOT_TOKEN_INVALID");
    EXPECT_EQ(connect_error(kToken, std::string(101, 'x')), "BOT_NAME_INVALID");
    EXPECT_EQ(connect_error(kToken, "   "), "BOT_NAME_INVALID");
    EXPECT_TRUE(fake.requests().empty());
    // 100 bytes including the blanks around the name are accepted, and the name is stored trimmed.
    const auto bot = connect(kToken, "  " + std::string(96, 'n') + "  ");
    EXPECT_EQ(bot["localName"], std::string(96, 'n'));
}

TEST_F(BotCommands, connect_stores_the_bot_and_keeps_the_token_only_in_the_keychain) {
    // The token is given with blanks around it and must reach both the API and the keychain
    // without them, as the comparisons with kToken below show.
    const auto bot = connect(std::string(" ") + kToken + " ", " Shop ");
    std::vector<std::string> keys;
    for (const auto& [key, value] : bot.items()) keys.push_back(key);
    // The order is part of the check. Neither the token nor its reference is among the members.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "localName", "telegramBotId", "displayName", "username", "status",
                                              "enabled", "aiAgentId", "aiMode", "lastError", "lastConnectedAt",
                                              "createdAt"}));
    EXPECT_EQ(bot["id"], 1);
    EXPECT_EQ(bot["localName"], "Shop");
    EXPECT_EQ(bot["telegramBotId"], "777");
    EXPECT_EQ(bot["displayName"], "Shop Bot");
    EXPECT_EQ(bot["username"], "shop_bot");
    EXPECT_EQ(bot["status"], "connected");
    EXPECT_EQ(bot["enabled"], true);
    EXPECT_TRUE(bot["aiAgentId"].is_null());
    EXPECT_EQ(bot["aiMode"], "rules_first");
    EXPECT_TRUE(bot["lastError"].is_null());
    EXPECT_FALSE(bot["lastConnectedAt"].is_null());

    // The connected bot's worker starts polling at once; its polls are not part of the connect.
    auto requests = fake.requests();
    // The worker may have polled any number of times by now, so its requests are dropped before
    // the rest is counted.
    std::erase_if(requests, [](const auto& request) { return request.method == "getUpdates"; });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "getMe");
    EXPECT_EQ(requests[0].token, kToken);
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("User-Agent"), "QuillPoster/0.1");
    EXPECT_THAT(requests[0].header("Content-Type").value_or(""), HasSubstr("application/json"));

    const auto reference = reference_of(1);
    // The form of a random UUID: the third group starts with 4 for the version and the fourth with
    // 8, 9, a or b for the variant.
    EXPECT_THAT(reference, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(keychain_item(reference), kToken);
    // The list must give back exactly the record that connect returned.
    EXPECT_EQ(ok("list_telegram_bots"), Json::array({bot}));
    // Looks at the raw bytes of the regular files directly in the data directory, so a token
    // written as plain text is found whatever the format of the file around it.
    for (const auto& file : std::filesystem::directory_iterator(root_ / "data")) {
        if (!file.is_regular_file()) continue;
        EXPECT_THAT(file_bytes(file.path()), Not(HasSubstr("AAbarTokenSecret"))) << file.path();
    }
    EXPECT_THAT(bot.dump(), Not(HasSubstr("AAbarTokenSecret")));
}

TEST_F(BotCommands, connecting_the_same_bot_again_fails_on_the_unique_id_and_leaves_no_second_item) {
    connect(kToken, "Shop");
    // Each connect_error() call is a full attempt. With the first connect that makes three stored
    // items, two of which must be gone again at the end.
    EXPECT_THAT(connect_error(kToken, "Again"), ::testing::StartsWith("BOT_SAVE_FAILED:"));
    // The message names the column, which shows that the unique Telegram id stopped the save and
    // not some other constraint.
    EXPECT_THAT(connect_error(kToken, "Again"), HasSubstr("telegram_bot_id"));
    EXPECT_EQ(ok("list_telegram_bots").size(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM telegram_bots"), 1);
    // Every connect stored an item; the failed ones removed theirs again.
    EXPECT_EQ(keychain_items(), 1u);
    EXPECT_TRUE(keychain_item(reference_of(1)));
}

TEST_F(BotCommands, getme_answers_map_to_records_or_codes) {
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;  // an error code, or "ok"
    };
    // The code follows from the envelope: 401, 429 and 409 have their own errors, and any other
    // refusal is BOT_API_ERROR, with or without a code. "ok" has to be a boolean, so the text
    // "true" counts as a refusal. A body that is not JSON is BOT_RESPONSE_INVALID, and a dropped
    // connection is a network error.
    const std::vector<Case> cases = {
        {"no username", FakeBotApi::envelope({{"ok", true}, {"result", {{"id", 1}, {"first_name", "A"}}}}), "ok"},
        {"401 envelope", FakeBotApi::envelope({{"ok", false}, {"error_code", 401}}, 401), "BOT_TOKEN_INVALID"},
        {"ok as text", FakeBotApi::envelope({{"ok", "true"}, {"result", Json::array()}}), "BOT_API_ERROR"},
        {"html 502", Reply::text(502, "<html>bad gateway</html>"), "BOT_RESPONSE_INVALID"},
        {"429", FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 5}}}}, 429),
         "BOT_RATE_LIMIT"},
        {"409", FakeBotApi::envelope({{"ok", false}, {"error_code", 409}}, 409), "BOT_WEBHOOK_CONFLICT"},
        {"other code", FakeBotApi::envelope({{"ok", false}, {"error_code", 400}}, 400), "BOT_API_ERROR"},
        {"no code", FakeBotApi::envelope({{"ok", false}}), "BOT_API_ERROR"},
        {"reset", [] { Reply r; r.drop = true; return r; }(), "BOT_NETWORK_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new script takes the place of the one from the previous case, so each call gets its
        // own reply.
        fake.script(kToken, "getMe", c.reply);
        auto answer = call("test_telegram_bot_token", {{"token", kToken}});
        if (c.expected == "ok") {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_TRUE(answer->is_null());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
    // Even the case that succeeds writes nothing, because the token test does not save a bot.
    EXPECT_EQ(count("SELECT count(*) FROM telegram_bots"), 0);

    // Through connect, the missing members fall back: no username is empty, no first name the name as given.
    fake.script(kToken, "getMe", FakeBotApi::envelope({{"ok", true}, {"result", {{"id", 778}}}}));
    const auto bot = connect(kToken, " Plain ");
    EXPECT_EQ(bot["username"], "");
    // The fallback takes the name with its blanks, while localName is trimmed.
    EXPECT_EQ(bot["displayName"], " Plain ");
    EXPECT_EQ(bot["localName"], "Plain");
    // Only connect reads the id; the token test discards the answer.
    for (const Json& id : {Json("777"), Json(7.5), Json(nullptr)}) {
        SCOPED_TRACE(id.dump());
        fake.script(kToken, "getMe", FakeBotApi::envelope({{"ok", true}, {"result", {{"id", id}}}}));
        EXPECT_EQ(connect_error(kToken, "Bad"), "BOT_RESPONSE_INVALID");
    }
    // The one row is "Plain". The three refused ids added none.
    EXPECT_EQ(count("SELECT count(*) FROM telegram_bots"), 1);
}

TEST_F(BotCommands, an_unknown_token_is_refused_by_the_api) {
    // This token passes the local check of its form, so the refusal comes from the fake, which
    // does not know it. The one recorded request shows that.
    EXPECT_EQ(error("test_telegram_bot_token", {{"token", "99:AAAAAAAAAAAAAAAAAAAAAAAA"}}), "BOT_TOKEN_INVALID");
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(BotCommands, a_redirect_is_not_followed) {
    fake_http::FakeHttpServer second(fake_http::TestCertificateAuthority::shared());
    // The target is a working path on a second server and carries the token. Following the
    // redirect would hand the token to another host, and the request would show up in that
    // server's list.
    fake.script(kToken, "getMe", Reply::redirect(302, second.url("/bot" + std::string(kToken) + "/getMe")));
    EXPECT_EQ(error("test_telegram_bot_token", {{"token", kToken}}), "BOT_RESPONSE_INVALID");
    EXPECT_TRUE(second.requests().empty());
}

TEST_F(BotCommands, a_token_with_path_characters_stays_one_segment) {
    // Unescaped, the "/" would split the path, ".." could step up a level, "?" would begin a query
    // and "#" would cut off the rest, so the request would reach a different method or none.
    const std::string token = "123456:AAAAAAAAAAAAAAAAAAAA/../x?y#z";
    fake.add_token(token, kShopBot);
    EXPECT_TRUE(ok("test_telegram_bot_token", {{"token", token}}).is_null());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The fake decodes the segment, so it sees the token exactly as given.
    EXPECT_EQ(requests[0].token, token);
    EXPECT_EQ(requests[0].method, "getMe");
    // Dots are escaped too, so no dot segment can be folded away on the way.
    EXPECT_EQ(requests[0].path, "/bot123456:AAAAAAAAAAAAAAAAAAAA%2F%2E%2E%2Fx%3Fy%23z/getMe");
}

TEST_F(BotCommands, the_token_test_stores_nothing_and_argument_errors_never_repeat_a_token) {
    EXPECT_TRUE(ok("test_telegram_bot_token", {{"token", kToken}}).is_null());
    EXPECT_EQ(ok("list_telegram_bots"), Json::array());
    // A plain string is passed where an object is expected. The error names the type it found and
    // leaves out the value, which here looks like a token.
    EXPECT_EQ(error("connect_telegram_bot", {{"input", "123456:AAbarTokenSecret0000009"}}),
              "invalid args `input` for command `connect_telegram_bot`: invalid type: string, expected struct "
              "BotConnectInput");
    EXPECT_EQ(error("test_telegram_bot_token", {{"token", Json::array({"123456:AAbarTokenSecret0000009"})}}),
              "invalid args `token` for command `test_telegram_bot_token`: invalid type: sequence, expected a string");
    EXPECT_THAT(error("connect_telegram_bot", {{"input", {{"token", kToken}}}}), HasSubstr("missing field `localName`"));
    // The one request belongs to the token test at the top. Calls with wrong arguments end before
    // anything is sent.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(BotCommands, update_checks_settings_and_switches_the_bot) {
    connect(kToken, "Shop");
    // The command takes all settings at once, so the changes are laid over a full set of defaults.
    // A setting that is not named goes back to its default: update({}) switches the bot on again
    // and restores the name "Shop".
    const auto update = [&](Json changes) {
        Json args = {{"id", 1}, {"localName", "Shop"}, {"enabled", true}, {"aiAgentId", nullptr}, {"aiMode", "rules_first"}};
        for (const auto& [key, value] : changes.items()) args[key] = value;
        return call("update_telegram_bot", args);
    };
    const auto before = ok("list_telegram_bots");
    // The mode has to match exactly, so a hyphen or a capital letter is refused, as is a name made
    // of blanks.
    for (const auto& changes : {Json{{"aiMode", "rules-first"}}, Json{{"aiMode", "Rules_First"}}, Json{{"localName", "  "}}}) {
        SCOPED_TRACE(changes.dump());
        auto answer = update(changes);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "BOT_SETTINGS_INVALID");
    }
    auto foreign = update({{"aiAgentId", 999}});
    // The agent id is not checked with the settings. The database refuses 999 through its foreign
    // key, and the comparison below shows that the row kept all its old values.
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(ok("list_telegram_bots"), before);

    // 150 characters are accepted here, although connect refuses a name of more than 100 bytes.
    auto disabled = update({{"enabled", false}, {"localName", std::string(150, 'L')}, {"aiMode", "ai_only"}});
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_EQ((*disabled)["status"], "disabled");
    EXPECT_EQ((*disabled)["enabled"], false);
    EXPECT_EQ((*disabled)["localName"], std::string(150, 'L'));
    // The worker is already off the register when the command returns.
    EXPECT_TRUE(state_->bots.registered_workers().empty());
    // Switching it on again keeps "disabled" until the worker stores an update.
    auto enabled = update({});
    ASSERT_TRUE(enabled);
    EXPECT_EQ((*enabled)["status"], "disabled");
    EXPECT_EQ(state_->bots.registered_workers(), std::vector<std::int64_t>{1});

    auto missing = update({{"id", 99}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(BotCommands, remove_takes_the_row_its_dependents_and_the_keychain_item) {
    EXPECT_EQ(error("remove_telegram_bot", {{"id", 99}}), "Query returned no rows");
    connect(kToken, "Shop");
    // Read before the removal, because the row that holds the reference is gone afterwards.
    const auto reference = reference_of(1);
    {
        // The block closes this connection before the command works on the same tables.
        auto connection = database().connect();
        ASSERT_TRUE(connection->exec(
            "INSERT INTO bot_subscribers (bot_id,telegram_user_id,chat_id) VALUES (1,'5','5');"
            "INSERT INTO bot_conversations (bot_id,chat_id,title) VALUES (1,'5','Ann');"
            "INSERT INTO bot_messages (bot_id,chat_id,message_id) VALUES (1,'5','1');"));
    }
    EXPECT_TRUE(ok("remove_telegram_bot", {{"id", 1}}).is_null());
    EXPECT_FALSE(keychain_item(reference));
    // The command is given the bot's id alone, and the rows in the three dependent tables must go
    // with it.
    for (const char* table : {"telegram_bots", "bot_subscribers", "bot_conversations", "bot_messages"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_TRUE(state_->bots.registered_workers().empty());

    // An item deleted by hand counts as removed.
    fake.add_token("42:BBBBBBBBBBBBBBBBBBBBBBBB", {{"id", 42}});
    const auto second = connect("42:BBBBBBBBBBBBBBBBBBBBBBBB", "Two");
    const auto id = second["id"].get<std::int64_t>();
    // Takes the item out behind the command's back, while the row still refers to it. The removal
    // must succeed all the same, or such a bot could not be deleted.
    ASSERT_TRUE(keychain->memory.remove(secrets::kBotService, reference_of(id)));
    secrets::use_backend(keychain);
    EXPECT_TRUE(ok("remove_telegram_bot", {{"id", id}}).is_null());
}

TEST_F(BotCommands, a_keychain_failure_leaves_no_row) {
    // Makes one keychain call fail, which is the one connect uses to store the token. The bot's
    // row must not stay behind without its token.
    keychain->memory.fail_next(secrets::BackendError{secrets::BackendError::Kind::Failed, "boom"});
    EXPECT_FALSE(call("connect_telegram_bot", {{"input", {{"token", kToken}, {"localName", "Shop"}}}}));
    EXPECT_EQ(count("SELECT count(*) FROM telegram_bots"), 0);
}

// Adds two bots with their chats written straight into the tables. The times differ, so newest
// first is 20, 10, 30 in all and 10, 30 for bot 1. The tags cover three states: a proper list,
// text that is not JSON, and a list holding a number.
class BotInbox : public BotCommands {
protected:
    void SetUp() override {
        BotCommands::SetUp();
        auto connection = database().connect();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->exec(
            "INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username) "
            "VALUES (1,'u1','r1','One','1','One',''),(2,'u2','r2','Two','2','Two','');"
            "INSERT INTO bot_conversations (bot_id,chat_id,title,username,last_message,last_message_at,unread_count) "
            "VALUES (1,'10','Anna','anna_k','hello','2026-01-01 10:00:00',4),"
            "(2,'20','Boris',NULL,'price?','2026-01-01 11:00:00',1),"
            "(1,'30','Carl','c_x','bye','2026-01-01 09:00:00',0);"
            "INSERT INTO bot_subscribers (bot_id,telegram_user_id,chat_id,first_name,last_name,username,tags_json,"
            "last_active_at) VALUES (1,'100','10','Anna','K','anna_k','[\"vip\"]','2026-01-01 10:00:00'),"
            "(2,'200','20','Boris','','','nope','2026-01-01 11:00:00'),"
            "(1,'300','30','Carl','X',NULL,'[1]','2026-01-01 09:00:00');"));
    }
    // Picks one column and keeps the order of the list, so a comparison checks the sorting along
    // with the content.
    std::vector<std::string> ids(const Json& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& row : list) out.push_back(row[key].get<std::string>());
        return out;
    }
    // Writes messages "1" to count into chat 10 of bot 1, each one second later than the one
    // before, so the highest number is the newest. The recursion begins with a fixed 1, so at
    // least one row is written for any count.
    void seed_messages(int count) {
        auto connection = database().connect();
        ASSERT_TRUE(connection->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
            ") INSERT INTO bot_messages (bot_id,chat_id,message_id,text,created_at) SELECT 1,'10',i,'m'||i,"
            "datetime('2026-01-01',i||' seconds') FROM n"));
    }
};

TEST_F(BotInbox, messages_are_the_newest_oldest_first_and_mark_the_chat_read) {
    // The chat has no messages yet, but opening it still marks it read: the unread count falls
    // from 4 to 0.
    EXPECT_EQ(ok("list_bot_messages", {{"botId", 1}, {"chatId", "10"}, {"limit", 5}}), Json::array());
    EXPECT_EQ(count("SELECT unread_count FROM bot_conversations WHERE chat_id='10'"), 0);
    seed_messages(500);
    // Raised again, so that the zero further down comes from the next listing and not from the
    // first.
    ASSERT_TRUE(database().connect()->exec("UPDATE bot_conversations SET unread_count=3 WHERE chat_id='10'"));
    // A limit of 0 is treated as 1 and returns the newest message.
    const auto newest = ok("list_bot_messages", {{"botId", 1}, {"chatId", "10"}, {"limit", 0}});
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0]["messageId"], "500");
    std::vector<std::string> keys;
    for (const auto& [key, value] : newest[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"botId", "chatId", "messageId", "senderName", "isOutgoing",
                                              "contentType", "text", "sentBy", "createdAt"}));
    EXPECT_EQ(count("SELECT unread_count FROM bot_conversations WHERE chat_id='10'"), 0);
    const auto hundred = ids(ok("list_bot_messages", {{"botId", 1}, {"chatId", "10"}, {"limit", 100}}), "messageId");
    ASSERT_EQ(hundred.size(), 100u);
    // Of 500 messages the newest 100 are 401 to 500. They are picked from the end and then
    // returned in reading order.
    EXPECT_EQ(hundred.front(), "401");
    EXPECT_EQ(hundred.back(), "500");
    // A limit above 300 is cut to 300, while a negative one is refused as an invalid argument.
    EXPECT_EQ(ok("list_bot_messages", {{"botId", 1}, {"chatId", "10"}, {"limit", 1000}}).size(), 300u);
    EXPECT_THAT(error("list_bot_messages", {{"botId", 1}, {"chatId", "10"}, {"limit", -1}}),
                HasSubstr("invalid args `limit`"));
    EXPECT_THAT(error("list_bot_messages", {{"botId", 1}, {"chatId", "10"}}), HasSubstr("missing required key limit"));
}

TEST_F(BotInbox, searches_use_like_patterns_across_bots) {
    struct Case {
        Json bot;
        const char* search;
        std::vector<std::string> conversations;
        std::vector<std::string> subscribers;
    };
    // A blank search lists everything, as does "%", which works as a wildcard because it is not
    // escaped. LIKE ignores case for ASCII letters, so "ANNA" finds Anna. "price" occurs in a last
    // message, which the conversation search covers and the subscriber search does not. A bot id
    // leaves out the other bot's rows.
    const std::vector<Case> cases = {
        {nullptr, "  ", {"20", "10", "30"}, {"200", "100", "300"}},
        {nullptr, "%", {"20", "10", "30"}, {"200", "100", "300"}},
        {1, "", {"10", "30"}, {"100", "300"}},
        {nullptr, "ANNA", {"10"}, {"100"}},
        {nullptr, "c_x", {"30"}, {}},       // the subscriber's username is null and never matches
        {nullptr, "B_ris", {"20"}, {"200"}},  // "_" stands for any one character
        {nullptr, "price", {"20"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.search) + " bot " + c.bot.dump());
        EXPECT_EQ(ids(ok("list_bot_conversations", {{"botId", c.bot}, {"search", c.search}}), "chatId"), c.conversations);
        EXPECT_EQ(ids(ok("list_bot_subscribers", {{"botId", c.bot}, {"search", c.search}}), "telegramUserId"),
                  c.subscribers);
    }
}

TEST_F(BotInbox, subscriber_and_conversation_edits) {
    // Reads the tags through the list command, as a caller would see them. A user who is not
    // listed gives null, which differs from the empty array for one without readable tags.
    auto tags_of = [&](const std::string& user) {
        for (const auto& row : ok("list_bot_subscribers", {{"botId", nullptr}, {"search", ""}})) {
            if (row["telegramUserId"] == user) return row["tags"];
        }
        return Json();
    };
    EXPECT_EQ(tags_of("200"), Json::array()) << "unreadable tags list as none";
    EXPECT_EQ(tags_of("300"), Json::array()) << "tags that are not texts list as none";
    EXPECT_TRUE(ok("update_bot_subscriber", {{"botId", 1}, {"userId", "100"}, {"tags", {"a", " a", "a"}}, {"optedOut", true}})
                    .is_null());
    // Tags are kept as given, without trimming and without removing duplicates.
    EXPECT_EQ(tags_of("100"), Json({"a", " a", "a"}));
    EXPECT_EQ(count("SELECT opted_out FROM bot_subscribers WHERE telegram_user_id='100'"), 1);
    // User 100 has just opted out, so chat 10 drops out of the active ones and chat 30 is what
    // remains for bot 1.
    EXPECT_EQ(state_->bots.active_chat_ids(1).value(), std::vector<std::string>{"30"});
    // An update for a subscriber who does not exist changes nothing and is not an error.
    EXPECT_TRUE(ok("update_bot_subscriber", {{"botId", 1}, {"userId", "999"}, {"tags", Json::array()}, {"optedOut", false}})
                    .is_null());
    EXPECT_THAT(error("update_bot_subscriber", {{"botId", 1}, {"userId", "100"}, {"tags", "a"}, {"optedOut", false}}),
                HasSubstr("invalid args `tags`"));

    EXPECT_TRUE(ok("set_bot_conversation_state", {{"botId", 1}, {"chatId", "10"}, {"aiPaused", true}, {"needsHuman", true}})
                    .is_null());
    // The two flags are added up, so 2 means that both are set and the 0 below that both are
    // cleared.
    EXPECT_EQ(count("SELECT ai_paused+needs_human FROM bot_conversations WHERE chat_id='10'"), 2);
    ok("set_bot_conversation_state", {{"botId", 1}, {"chatId", "10"}, {"aiPaused", false}, {"needsHuman", false}});
    EXPECT_EQ(count("SELECT ai_paused+needs_human FROM bot_conversations WHERE chat_id='10'"), 0);
}

}  // namespace
}  // namespace qp::commands
