// The group syncs against the TDLib double: a runtime with one signed-in account, and helpers that put
// groups, supergroups and their members into the double's world.
#pragma once

#include <gtest/gtest.h>

#include "groups/telegram_sync.hpp"
#include "unit/telegram/service_fixture.hpp"

namespace qp::groups::test {

using telegram::test::RecordedEvent;

// Builds the state a group sync needs and gives tests short ways to fill and inspect it. SetUp
// stores an account, loads the fake library, starts the service and then signs the account in, in
// that order, because each step uses what the earlier ones made. The add_ helpers turn their
// arguments into JSON commands that go through control() into the double's world, where the sync
// later finds them. Afterwards tests read back the requests from the double, the progress events
// from the recorder and the rows from the database.
class SyncTest : public telegram::test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A fatal assertion only leaves the function it stands in, so a failed base SetUp would
        // otherwise carry on here with a half-built fixture.
        if (HasFatalFailure()) return;
        account = add_account("Desk");
        ASSERT_TRUE(telegram::TdApi::load({telegram::test::fake_library()}));
        world.control();
        telegram::ServiceOptions options;
        options.executable_path = telegram::test::fake_directory() / "quillposter";
        start_with(std::move(options));
        sign_in(account.id, 1);
    }

    // Puts the account's client into "ready", as a sign-in in an earlier run leaves it.
    void sign_in(std::int64_t account_id, std::int64_t user_id) {
        // Being signed in has two sides: the double's client must report it, and the stored
        // account row must say so. The sync can refuse on the stored state alone, so setting only
        // the client is not enough.
        world.call({{"op", "set_state"},
                    {"client_id", client(account_id)},
                    {"auth", "Ready"},
                    {"connection", "connectionStateReady"},
                    {"user", {{"user", {{"id", user_id}, {"first_name", "Desk"}}}}}});
        ASSERT_TRUE(telegram::AccountStore(*database).update_state(account_id, std::string("ready"),
                                                                   std::string("connected"), std::nullopt, std::nullopt));
    }

    // Dereferences the fixture's pointers, so it may only be called once SetUp has succeeded. The
    // result is meant to be used while the fixture lives.
    SyncServices services() { return {*service, *database, *logger, &events}; }

    // The assertion returns from this helper, not from the test that called it, so after a refused
    // command the test is marked as failed but runs on.
    void control(const nlohmann::json& command) {
        const auto reply = world.call(command);
        // A reply without "ok" counts as a refusal. The command is cut to 200 characters because a
        // member list can hold thousands of entries.
        ASSERT_EQ(reply.value("ok", false), true) << command.dump().substr(0, 200) << " -> " << reply;
    }

    // The chat and its user share one id, so no separate user id has to be passed.
    void add_private_chat(std::int64_t chat_id) {
        control({{"op", "add_chat"},
                 {"chat", {{"@type", "chat"}, {"id", chat_id}, {"title", "Person"},
                           {"type", {{"@type", "chatTypePrivate"}, {"user_id", chat_id}}}}}});
    }

    // A basic group; full_info null leaves the full info out, so the double refuses it.
    void add_basic_group(std::int64_t chat_id, std::int64_t group_id, const std::string& title,
                         const nlohmann::json& full_info, std::int64_t member_count = 3,
                         const char* status = "chatMemberStatusMember") {
        nlohmann::json command = {
            {"op", "add_chat"},
            {"chat", {{"@type", "chat"}, {"id", chat_id}, {"title", title},
                      {"type", {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", group_id}}}}},
            {"basic_group", {{"id", group_id}, {"member_count", member_count}, {"status", {{"@type", status}}},
                             {"is_active", true}, {"upgraded_to_supergroup_id", 0}}}};
        // Null and an empty object differ here: null drops the key, while an empty object is sent
        // as full info without fields.
        if (!full_info.is_null()) command["full_info"] = full_info;
        control(command);
    }

    void add_supergroup(std::int64_t chat_id, std::int64_t supergroup_id, const std::string& title,
                        const nlohmann::json& supergroup, const nlohmann::json& full_info,
                        const nlohmann::json& members = nlohmann::json()) {
        nlohmann::json record = supergroup;
        // The id is set here so that the record and the chat's type name the same supergroup; an
        // id in the caller's record is overwritten. The type's is_channel is read from that record
        // too, and is false when absent.
        record["id"] = supergroup_id;
        nlohmann::json command = {
            {"op", "add_chat"},
            {"chat", {{"@type", "chat"}, {"id", chat_id}, {"title", title},
                      {"type", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", supergroup_id},
                                {"is_channel", supergroup.value("is_channel", false)}}}}},
            {"supergroup", record}};
        if (!full_info.is_null()) command["full_info"] = full_info;
        // Left out when null, so a supergroup without a scripted member list differs from one
        // whose list is an empty array.
        if (!members.is_null()) command["members"] = members;
        control(command);
    }

    void add_user(std::int64_t id, const std::string& first_name, const std::string& username = "") {
        nlohmann::json user = {{"id", id}, {"first_name", first_name}, {"last_name", ""},
                               {"status", {{"@type", "userStatusRecently"}}}};
        // An empty username leaves out the whole "usernames" object instead of sending one with an
        // empty name in it.
        if (!username.empty()) {
            user["usernames"] = {{"@type", "usernames"}, {"active_usernames", {username}}, {"editable_username", username}};
        }
        control({{"op", "add_user"}, {"user", {{"user", user}}}});
    }

    static nlohmann::json member_entry(std::int64_t user_id, const char* status = "chatMemberStatusMember") {
        return {{"@type", "chatMember"},
                {"member_id", {{"@type", "messageSenderUser"}, {"user_id", user_id}}},
                {"status", {{"@type", status}}}};
    }
    // An entry whose member is a chat and not a user, so it has no user_id that could be looked up
    // with getUser.
    static nlohmann::json chat_entry(std::int64_t chat_id) {
        return {{"@type", "chatMember"},
                {"member_id", {{"@type", "messageSenderChat"}, {"chat_id", chat_id}}},
                {"status", {{"@type", "chatMemberStatusMember"}}}};
    }

    // Answers the next request of a method with this object instead of the world's answer.
    void answer_next(const std::string& method, const nlohmann::json& answer, int skip = 0) {
        // Lets the first skip requests of the method through: 0 hits the very next one, 499 hits
        // the 500th.
        control({{"op", "inject"}, {"method", method}, {"action", "error"}, {"error", answer}, {"skip", skip}});
    }

    std::size_t requests_of(const std::string& method) { return world.control().requests(method).size(); }

    // The "processed" values of the progress events of one kind, in order.
    std::vector<std::int64_t> progress(const std::string& event) {
        std::vector<std::int64_t> values;
        for (const auto& e : events.events(event)) values.push_back(e.payload["processed"].get<std::int64_t>());
        return values;
    }

    // Returns -1 when the connection or the query fails, which no row count can equal, so a broken
    // statement cannot pass as an empty table. Each call opens its own connection and so sees only
    // what has been committed.
    std::int64_t count(const std::string& statement) {
        auto connection = database->connect();
        EXPECT_TRUE(connection) << connection.error();
        return connection ? connection->query_int(statement).value_or(-1) : -1;
    }

    telegram::TelegramAccount account;
};

}  // namespace qp::groups::test
