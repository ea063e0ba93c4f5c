/*
 * Runs the Telegram service against the TDLib double and checks startup, the routing of answers
 * and updates, and teardown. A test puts texts into the double's queue or injects a reply to a
 * request, then reads the account row, the recorded events or the log. Those texts are handled on
 * another thread, so a test waits with settle, wait_for or eventually before it reads what they
 * caused. Accounts added before the start get their client from the restore, while one added later
 * needs create_client. Request time-outs run on the manual clock and pass when a test advances it.
 */
#include <gtest/gtest.h>

#include <future>

#include "service_fixture.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::RecordedEvent;
using test::ServiceTest;

TEST_F(ServiceTest, without_a_library_the_runtime_starts_and_reports_why) {
    const auto account = add_account("Sales");
    // Calls start and not start_with_double, so the search goes by the executable's path alone.
    // For bin/quillposter that means the neighbouring lib folder first and then bin itself, and
    // the error names them in this order.
    start(dir.path() / "bin" / "quillposter");

    const auto expected = "The bundled TDLib runtime was not found. Searched: " +
                          (dir.path() / "lib" / "libtdjson.so").string() + ", " +
                          (dir.path() / "bin" / "libtdjson.so").string();
    // The optional fields have to appear as explicit nulls; a missing key would fail the
    // comparison too.
    const auto status = to_json(service->runtime_status());
    EXPECT_EQ(status, (Json{{"available", false}, {"libraryPath", nullptr}, {"version", nullptr}, {"error", expected}}));

    const auto log = log_text();
    EXPECT_NE(log.find("[ERROR] telegram_connection_unavailable: " + expected + "\n"), std::string::npos) << log;
    // The first and the last match sit at the same place, so the failure was logged exactly once.
    // The check before this one has already shown that there is a match, otherwise two misses
    // would also be equal.
    EXPECT_EQ(log.find("telegram_connection_unavailable"), log.rfind("telegram_connection_unavailable"));

    // Nothing is restored and every TDLib operation carries the load error.
    EXPECT_FALSE(service->client_id(account.id));
    // The row keeps the state it had, because a failed load is reported through the runtime status
    // and not written to the accounts.
    EXPECT_EQ(row(account.id).authorization_state, "initializing");
    EXPECT_EQ(service->create_client(account.id).error(), expected);
    // Unlike create_client, send reports the missing client and not the load error, since no
    // account has a client to send to.
    EXPECT_EQ(service->send(account.id, Json{{"@type", "getMe"}}).error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");
    // Neither a further restore nor a beat of the watchdog may announce anything while there is no
    // library to work with.
    service->restore_accounts();
    beat->tick();
    EXPECT_TRUE(events.events().empty());
}

TEST_F(ServiceTest, the_double_is_loaded_from_beside_the_executable_and_accounts_are_restored) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    // Gives the second row the leftovers of an earlier run, so that the loop below proves that the
    // restore overwrites both states and clears the old error, and does not merely leave fresh
    // rows as they were.
    ASSERT_TRUE(AccountStore(*database).update_state(second.id, std::string("closed"), std::string("disconnected"),
                                                     std::nullopt, std::optional<std::string>("old failure")));
    start_with_double();

    // TDLib's default verbosity writes the API hash, the database key and phone numbers to standard
    // error: the level is lowered first thing, before the restore creates any client.
    const auto executed = world.call({{"op", "executed"}})["requests"];
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(executed[0]["request"],
              (nlohmann::json{{"@type", "setLogVerbosityLevel"}, {"new_verbosity_level", 1}}));
    // The double notes which client id it would hand out next at the time of the call. If that was
    // 7, the two restored clients must have 7 or higher; a lower id would mean that a client
    // existed before the verbosity was lowered.
    EXPECT_LE(executed[0]["next_client_id"].get<int>(), std::min(client(first.id), client(second.id)));

    const auto status = service->runtime_status();
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.version, "1.8.67");
    EXPECT_EQ(status.library_path, test::fake_library().string());
    EXPECT_EQ(status.error, std::nullopt);

    for (const auto& account : {first, second}) {
        EXPECT_TRUE(service->client_id(account.id));
        const auto stored = row(account.id);
        EXPECT_EQ(stored.authorization_state, "initializing");
        EXPECT_EQ(stored.connection_state, "connecting");
        EXPECT_EQ(stored.last_error, std::nullopt);
    }
    // One announcement for each account, in the order in which the accounts were added.
    const auto announced = events.events("telegram-account-status");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].payload["id"], second.id);
    EXPECT_EQ(announced[1].payload["authorizationState"], "initializing");

    // A repeated restore leaves existing clients alone; create_client returns the same id.
    const auto before = client(first.id);
    service->restore_accounts();
    EXPECT_EQ(client(first.id), before);
    EXPECT_EQ(service->create_client(first.id).value(), before);
    // Still the two events from the start: neither the repeated restore nor create_client
    // announces an account whose client already exists.
    EXPECT_EQ(events.events("telegram-account-status").size(), 2u);
}

TEST_F(ServiceTest, a_closed_client_is_released_and_the_next_restore_makes_a_new_one) {
    const auto account = add_account("Sales");
    start_with_double();
    const auto old_client = client(account.id);
    // A successful send means that the request was handed over, not that the client is closed, so
    // the next line polls until the account has lost its client.
    ASSERT_TRUE(service->send(account.id, Json{{"@type", "close"}}));
    ASSERT_TRUE(eventually([&] { return !service->client_id(account.id); }));
    EXPECT_EQ(row(account.id).authorization_state, "closed");
    EXPECT_EQ(service->send(account.id, Json{{"@type", "getMe"}}).error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");

    service->restore_accounts();
    ASSERT_TRUE(service->client_id(account.id));
    // TDLib does not revive a closed client, so the account needs a new client id, and its row
    // goes from closed back to initializing.
    EXPECT_NE(client(account.id), old_client);
    EXPECT_EQ(row(account.id).authorization_state, "initializing");
}

TEST_F(ServiceTest, error_answers_become_the_shared_error_texts) {
    const auto account = add_account("Sales");
    start_with_double();
    struct Case {
        Json error;
        std::string text;
    };
    // The code is looked at before the message: 406 is a rejection even with a FLOOD_WAIT text.
    // For 420 and 429 the seconds are read from the message, with or without a plus sign, so
    // FLOOD_WAIT_+30 gives 30. Where no number can be read, as in FLOOD_WAIT_x, the error falls
    // back to the general failure with TDLib's message, and a missing message leaves nothing after
    // the colon.
    const std::vector<Case> cases = {
        {{{"@type", "error"}, {"code", 406}, {"message", "FLOOD_WAIT_12"}}, "CONTACT_SYNC_REQUEST_REJECTED"},
        {{{"@type", "error"}, {"code", 420}, {"message", "FLOOD_WAIT_30"}}, "CONTACT_SYNC_RATE_LIMITED:30"},
        {{{"@type", "error"}, {"code", 420}, {"message", "FLOOD_WAIT_+30"}}, "CONTACT_SYNC_RATE_LIMITED:30"},
        {{{"@type", "error"}, {"code", 420}, {"message", "FLOOD_WAIT_x"}}, "CONTACT_SYNC_FAILED:FLOOD_WAIT_x"},
        {{{"@type", "error"}, {"code", 429}, {"message", "Too Many Requests: retry after 9"}},
         "CONTACT_SYNC_RATE_LIMITED:9"},
        {{{"@type", "error"}, {"code", 400}}, "CONTACT_SYNC_FAILED:"},
    };
    for (const auto& c : cases) {
        // An injected error answers one request, which is why it is set again for every case and
        // why the getChat calls after the loop get the double's own answers.
        world.call({{"op", "inject"}, {"method", "getChat"}, {"error", nlohmann::json::parse(c.error.dump())}});
        auto answer = service->request(account.id, Json{{"@type", "getChat"}, {"chat_id", 5}});
        ASSERT_FALSE(answer) << c.error.dump();
        EXPECT_EQ(answer.error(), c.text);
    }
    // TDLib's own refusal before sign-in, and the double's refusal of a malformed request.
    EXPECT_EQ(service->request(account.id, Json{{"@type", "getChat"}, {"chat_id", 5}}).error(),
              "CONTACT_SYNC_FAILED:Unauthorized");
    EXPECT_EQ(service->request(account.id, Json{{"@type", "getChat"}, {"chat_id", "5"}}).error(),
              "CONTACT_SYNC_FAILED:Failed to parse JSON object as TDLib request: Expected Number as chat_id");

    // The caller's own "@extra" gives way to the request id, and answers to requests raise no events.
    auto state = service->request(account.id, Json{{"@type", "getCurrentState"}, {"@extra", {{"action", "mine"}}}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["@type"], "updates");
    const auto sent = world.control().requests("getCurrentState");
    ASSERT_EQ(sent.size(), 1u);
    const auto& extra = sent[0]["request"]["@extra"];
    ASSERT_EQ(extra.size(), 1u);
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(extra["request_id"].get<std::string>().size(), 36u);
    // TDLib copies "@extra" from a request into its answer, and this id is how the service finds
    // the caller that is waiting for it.
    EXPECT_EQ((*state)["@extra"]["request_id"], extra["request_id"]);
    // The marker passes through the router after the answer, so an event wrongly raised by the
    // "updates" answer would be recorded by now and counted below.
    settle(client(account.id));
    EXPECT_EQ(events.events("telegram-chat-update").size(), 1u);  // the marker only
    EXPECT_EQ(row(account.id).last_error, std::nullopt);
}

TEST_F(ServiceTest, a_request_without_answer_times_out_and_the_late_answer_is_routed) {
    const auto account = add_account("Sales");
    start_with_double(std::chrono::milliseconds(200));
    // A started client waiting for its phone number, so that nothing else changes the row meanwhile.
    beat->tick();
    QP_WAIT_STATE(account.id, "wait_phone_number");
    // The double keeps the answer back until release_held, so the request is left waiting for its
    // deadline.
    world.call({{"op", "inject"}, {"method", "getChat"}, {"action", "hold"}});
    // request blocks its caller until an answer or the time-out, so it runs on a second thread
    // while this one moves the clock.
    auto held = std::async(std::launch::async,
                           [&] { return service->request(account.id, Json{{"@type", "getChat"}, {"chat_id", 5}}); });
    // The clock may move only once the request is waiting for its deadline. Advanced too early, it
    // would let the request count its 200 ms from the later time, and held.get() would then hang
    // because nothing moves the clock again.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + std::chrono::milliseconds(200)));
    clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(held.get().error(), "CONTACT_SYNC_REQUEST_TIMEOUT");
    // The time-out has to remove the waiting entry. That is also what sends the late answer down
    // the path for unsolicited errors: its request id no longer matches a caller.
    EXPECT_TRUE(state_of(*service)->requests.map.empty());

    // The held answer is TDLib's refusal before sign-in; arriving late, it lands on the account row.
    world.call({{"op", "release_held"}});
    ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
        return e.name == "telegram-account-status" && e.payload["lastError"] == "unauthorized";
    }));
    EXPECT_EQ(row(account.id).last_error, "unauthorized");

    // A request sent nowhere fails at once and leaves no entry.
    EXPECT_EQ(service->request(987654, Json{{"@type", "getMe"}}).error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");
    EXPECT_TRUE(state_of(*service)->requests.map.empty());
}

TEST_F(ServiceTest, unsolicited_errors_reach_the_account_row) {
    const auto account = add_account("Sales");
    start_with_double();
    struct Case {
        Json error;
        std::string last_error;
        std::string connection;
    };
    // Codes 420 and 429 mark the connection as rate limited even when no seconds can be read.
    // FLOOD_WAIT_X shows the fallback text: lower case, with underscores turned into spaces.
    // UPDATE_APP_TO_LOGIN gets a fixed sentence instead, and an error without a message gets a
    // text of its own. The last three leave the connection state as it was.
    const std::vector<Case> cases = {
        {{{"code", 420}, {"message", "FLOOD_WAIT_42"}}, "Telegram rate limit reached. Try again in 42 seconds.",
         "rate_limited"},
        {{{"code", 429}, {"message", "Too Many Requests: retry after 8"}},
         "Telegram rate limit reached. Try again in 8 seconds.", "rate_limited"},
        {{{"code", 420}, {"message", "FLOOD_WAIT_X"}}, "flood wait x", "rate_limited"},
        {{{"code", 400}, {"message", "PHONE_CODE_INVALID"}}, "phone code invalid", "connecting"},
        {{{"code", 406}, {"message", "UPDATE_APP_TO_LOGIN"}},
         "Telegram rejected the request. Check the entered information and try again.", "connecting"},
        {{{"code", 500}}, "unknown tdlib error", "connecting"},
    };
    for (const auto& c : cases) {
        // Puts the connection state back, since rate_limited from an earlier case would otherwise
        // stay on the row and fail the cases that expect connecting.
        ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::nullopt, std::string("connecting"),
                                                         std::nullopt, std::nullopt));
        // Without this, wait_for would be satisfied by the announcement of the start or of the
        // previous case, and the row could be read too early.
        events.clear();
        Json error = c.error;
        error["@type"] = "error";
        emit(client(account.id), error);
        ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) { return e.name == "telegram-account-status"; }));
        const auto stored = row(account.id);
        EXPECT_EQ(stored.last_error, c.last_error) << c.error.dump();
        EXPECT_EQ(stored.connection_state, c.connection) << c.error.dump();
        EXPECT_EQ(events.events("telegram-account-status").back().payload["lastError"], c.last_error);
    }
}

TEST_F(ServiceTest, texts_that_arrive_before_registration_are_replayed_in_order) {
    start_with_double();
    // Asks for the id that the next new client will get, so that updates can be sent to it before
    // the service knows of such a client.
    const auto next = world.call({{"op", "clients"}})["next_client_id"].get<int>();
    for (int chat = 1; chat <= 3; ++chat) {
        emit(next, Json{{"@type", "updateChatTitle"}, {"chat_id", chat}, {"title", "t"}});
    }
    // The buffer is filled by the thread that receives TDLib's texts, so it is read under the same
    // mutex. A client without an entry counts as zero.
    auto buffered = [&] {
        std::lock_guard lock(state_of(*service)->pending.mutex);
        auto it = state_of(*service)->pending.map.texts.find(next);
        return it == state_of(*service)->pending.map.texts.end() ? 0u : it->second.size();
    };
    // The account may be created only after all three texts are in the buffer; one arriving later
    // would be routed directly and the replay would go untested.
    ASSERT_TRUE(eventually([&] { return buffered() == 3; }));
    EXPECT_TRUE(events.events().empty());

    const auto account = add_account("Late");
    ASSERT_EQ(service->create_client(account.id).value(), next);
    // Read without waiting: the replay must be finished when create_client returns. The buffered
    // updates come first, in their order of arrival, and the account's own status follows as the
    // fourth event.
    const auto all = events.events();
    ASSERT_EQ(all.size(), 4u);
    for (int chat = 1; chat <= 3; ++chat) {
        EXPECT_EQ(all[chat - 1].name, "telegram-chat-update");
        EXPECT_EQ(all[chat - 1].payload["chatId"], std::to_string(chat));
        EXPECT_EQ(all[chat - 1].payload["accountId"], account.id);
    }
    EXPECT_EQ(all[3].name, "telegram-account-status");
    // The replay also has to empty the buffer, or the same texts could be delivered twice.
    EXPECT_EQ(buffered(), 0u);
}

TEST_F(ServiceTest, chat_traffic_becomes_events_for_the_page) {
    const auto account = add_account("Sales");
    start_with_double();
    const auto id = client(account.id);
    // This chat id does not fit into 32 bits, so it shows that the id is not cut short on its way
    // into the event, where it is carried as text.
    const Json title = {{"@type", "updateChatTitle"}, {"chat_id", -1001234567890}, {"title", "Group"}};
    const Json deleted = {{"@type", "updateDeleteMessages"}, {"chat_id", 77}, {"message_ids", {1, 2}},
                          {"is_permanent", true}, {"from_cache", false}};
    const Json message = {{"@type", "updateNewMessage"},
                          {"message", {{"id", 10}, {"chat_id", 55}, {"is_outgoing", true}, {"date", 1},
                                       {"content", {{"@type", "messageText"}, {"text", {{"text", "hi"}}}}}}}};
    const Json file = {{"@type", "updateFile"}, {"file", {{"id", 3}, {"size", 10}}}};
    // After the four complete updates come the awkward ones: types that raise no event for the
    // page, and updates that lack the part they are about.
    for (const auto& update : {title, deleted, message, file,
                               Json{{"@type", "updateFile"}},
                               Json{{"@type", "updateUser"}, {"user", {{"id", 1}}}},
                               Json{{"@type", "updateSupergroup"}, {"supergroup", {{"id", 1}}}},
                               Json{{"@type", "user"}, {"id", 5}, {"first_name", "Not me"}},
                               Json{{"@type", "updateNewMessage"}},
                               Json{{"@type", "updateChatAction"}}}) {
        emit(id, update);
    }
    settle(id);

    const auto chats = events.events("telegram-chat-update");
    // Ten updates and the marker give five chat events: the title, the deletion, the message, one
    // update without a chat id, and the marker itself.
    ASSERT_EQ(chats.size(), 5u);
    Json delivered = title;
    delivered["@client_id"] = id;  // TDLib's update, unchanged
    // Both sides are parsed again into nlohmann::json, which sorts its keys, so that the
    // comparison does not depend on the order of the fields.
    EXPECT_EQ(nlohmann::json::parse(chats[0].payload.dump()),
              nlohmann::json::parse(Json{{"accountId", account.id}, {"chatId", "-1001234567890"},
                                         {"kind", "updateChatTitle"}, {"update", delivered}}.dump()));
    EXPECT_EQ(chats[1].payload["chatId"], "77");
    EXPECT_EQ(chats[2].payload["chatId"], "55");
    EXPECT_EQ(chats[2].payload["kind"], "updateNewMessage");
    EXPECT_EQ(chats[3].payload["chatId"], "0");  // an update without any chat id
    const auto files = events.events("telegram-chat-file-update");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].payload["accountId"], account.id);
    EXPECT_EQ(nlohmann::json::parse(files[0].payload["file"].dump()), nlohmann::json::parse(file["file"].dump()));
    // A file update without a file is still passed on, with null in its place.
    EXPECT_EQ(files[1].payload, (Json{{"accountId", account.id}, {"file", nullptr}}));
    // A "user" that is not the profile answer changes nothing.
    EXPECT_EQ(row(account.id).display_name, "");
    EXPECT_NE(log_text().find("[ERROR] tdlib_message_failed: AUTO_REPLY_MESSAGE_INVALID"), std::string::npos);
}

TEST_F(ServiceTest, the_profile_answer_is_stored) {
    const auto account = add_account("Sales");
    start_with_double();
    // The action get_me in "@extra" is what marks this user as the account's own profile; an
    // untagged user object is ignored. The empty last name must leave no trailing space in the
    // display name, and the empty editable username makes the first active one count.
    emit(client(account.id), Json{{"@type", "user"},
                                  {"id", 424242},
                                  {"first_name", "Ana"},
                                  {"last_name", ""},
                                  {"usernames", {{"editable_username", ""}, {"active_usernames", {"ana_l"}}}},
                                  {"phone_number", "60123456789"},
                                  {"@extra", {{"action", "get_me"}}}});
    ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
        // No authorization update was sent here, so the profile answer by itself puts the account
        // into the ready state.
        return e.name == "telegram-account-status" && e.payload["authorizationState"] == "ready";
    }));
    const auto stored = row(account.id);
    EXPECT_EQ(stored.telegram_user_id, "424242");
    EXPECT_EQ(stored.display_name, "Ana");
    EXPECT_EQ(stored.username, "ana_l");
    // Of 60123456789 the mask keeps the first two digits and the last three, and puts a plus sign
    // in front.
    EXPECT_EQ(stored.masked_phone, "+60 \u2022\u2022\u2022\u2022\u2022\u2022 789");
}

TEST_F(ServiceTest, broken_texts_are_logged_and_dropped) {
    const auto account = add_account("Sales");
    start_with_double();
    // Sent as raw text, because the emit helper builds valid JSON with a proper client id and
    // could not produce either of these.
    world.call({{"op", "emit"}, {"text", "{not json"}});
    // This one is valid JSON, but its client id is a string and not a number, so it cannot be
    // assigned to a client.
    world.call({{"op", "emit"}, {"text", R"({"@type":"updateChatTitle","@client_id":"1"})"}});
    // The marker getting through proves that the router went on after both broken texts.
    settle(client(account.id));
    const auto log = log_text();
    EXPECT_NE(log.find("[ERROR] tdlib_message_failed: TDLib returned invalid JSON: "), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] tdlib_message_failed: TDLib response did not identify a client."), std::string::npos);
}

TEST_F(ServiceTest, dropping_the_service_closes_every_client_and_ends_the_receiver) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    start_with_double();
    const std::set<int> clients = {client(first.id), client(second.id)};
    service.reset();
    // The close requests are read only after the background threads have ended, so none can still
    // be on its way.
    ASSERT_TRUE(eventually([] { return running_threads() == 0; }));
    // Compared as sets, because the order in which the clients are closed does not matter.
    std::set<int> closed;
    for (const auto& entry : world.control().requests("close")) closed.insert(entry["client_id"].get<int>());
    EXPECT_EQ(closed, clients);
}

}  // namespace
}  // namespace qp::telegram
