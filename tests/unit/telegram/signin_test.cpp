/*
 * Takes accounts through sign-in, failure, reconnect, logout and removal against the TDLib double.
 * begin_login stores the account with its keys and folder and makes a client but sends nothing; a
 * reconnect or a beat of the watchdog starts that client, which then asks for its parameters.
 * After that the submit calls check their input and pass it on, and the outcome arrives later as a
 * new state or as the row's last error. A test therefore has to wait for one state before it
 * answers the next.
 */
#include <gtest/gtest.h>

#include "secrets/secret_store.hpp"
#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::RecordedEvent;
using test::ServiceTest;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

TEST_F(ServiceTest, begin_login_checks_its_input_first) {
    start_with_double();
    struct Case {
        BeginTelegramLoginInput input;
        std::string error;
    };
    // Lengths are taken after trimming: the padded hash has 17 characters but counts as 15, one
    // fewer than the 16 that the next test gets accepted. The other limits are crossed by one as
    // well, with 81 characters for the label and 129 for the hash.
    const std::vector<Case> cases = {
        {{"   ", 1, kHash}, "Enter an account label between 1 and 80 characters."},
        {{std::string(81, 'a'), 1, kHash}, "Enter an account label between 1 and 80 characters."},
        {{"Desk", 0, kHash}, "Enter a valid Telegram API ID."},
        {{"Desk", 5, " 0123456789abcde "}, "Enter a valid Telegram API hash."},
        {{"Desk", 5, std::string(129, 'h')}, "Enter a valid Telegram API hash."},
    };
    for (const auto& c : cases) EXPECT_EQ(service->begin_login(c.input).error(), c.error) << c.input.label;
    // A refused input leaves no trace: there is no row, and the folder for the sessions has not
    // even been created.
    EXPECT_TRUE(AccountStore(*database).list()->empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "telegram"));
}

TEST_F(ServiceTest, begin_login_creates_the_account_its_keys_folder_and_client) {
    start_with_double();
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "\u00e9";  // characters are counted, not bytes
    // The label is 80 characters but 160 bytes in UTF-8, and 84 characters with its blanks. It
    // passes only if it is trimmed first and then counted in characters. The hash is trimmed as
    // well, down to 16.
    auto first = service->begin_login({"  " + eighty + "  ", 123, "  0123456789abcdef  "});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->local_label, eighty);
    EXPECT_EQ(first->authorization_state, "initializing");
    // The first account becomes the active one by itself; a second one does not take that place,
    // as checked below.
    EXPECT_TRUE(first->is_active);
    EXPECT_EQ(std::filesystem::path(first->session_directory), dir.path() / "telegram" / first->account_uuid);
    EXPECT_TRUE(std::filesystem::is_directory(first->session_directory));
    EXPECT_TRUE(service->client_id(first->id));
    EXPECT_EQ(secrets::get(secrets::kTelegramService, "telegram-api-hash-" + first->account_uuid).value(),
              "0123456789abcdef");
    const auto key = secrets::get(secrets::kTelegramService, "tdlib-database-" + first->account_uuid).value();
    // 44 characters with exactly one "=" at the end is Base64 for 32 bytes: ten groups of three
    // bytes give 40 characters, and the two bytes left give three more and the padding.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_NE(key.at(42), '=');

    auto second = service->begin_login({"Other", 123, kHash});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->is_active);
    // The two accounts share an API id, yet each gets a database key of its own.
    EXPECT_NE(secrets::get(secrets::kTelegramService, "tdlib-database-" + second->account_uuid).value(), key);
    // begin_login itself sends nothing: the first request comes from the watchdog or a reconnect.
    EXPECT_TRUE(world.control().requests().empty());
}

TEST_F(ServiceTest, without_a_session_folder_no_keychain_item_is_left) {
    start_with_double();
    // A plain file under the folder's name makes it impossible to create the session directory
    // below it.
    std::ofstream(dir.path() / "telegram") << "a file where the folder should be";
    auto result = service->begin_login({"Desk", 1, kHash});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Unable to create the Telegram session directory: ")) << result.error();
    // The failure must not leave a row behind that points to a folder that does not exist.
    EXPECT_TRUE(AccountStore(*database).list()->empty());
    // The store's cache is bypassed by a fresh backend lookup: nothing of the new UUID may remain.
    EXPECT_TRUE(keychain->find(secrets::kTelegramService, "").value() == std::nullopt);
}

TEST_F(ServiceTest, an_account_signs_in_with_phone_code_and_password) {
    world.call({{"op", "add_user"},
                {"user", {{"phone", "+60123456789"}, {"code", "24680"}, {"password", " secret "},
                          {"password_hint", "pet"},
                          {"user", {{"id", 501}, {"first_name", "Ana"}, {"last_name", "Lee"},
                                    {"usernames", {{"editable_username", "ana_lee"}}}}}}}});
    start_with_double();
    auto account = service->begin_login({"Desk", 777, kHash});
    ASSERT_TRUE(account) << account.error();
    const auto id = account->id;

    // begin_login has already made the client, so this reconnect sends the requests that start it.
    // The double then asks for the parameters, and the service answers before the phone number is
    // wanted.
    ASSERT_TRUE(service->reconnect(id));
    QP_WAIT_STATE(id, "wait_phone_number");
    const auto parameters = world.control().requests("setTdlibParameters");
    // The parameters are answered once, although several requests may have reached the client by
    // now.
    ASSERT_EQ(parameters.size(), 1u);
    const auto& sent = parameters[0]["request"];
    EXPECT_EQ(sent["database_directory"], (std::filesystem::path(account->session_directory) / "database").string());
    EXPECT_EQ(sent["api_id"], 777);
    EXPECT_EQ(sent["api_hash"], kHash);
    EXPECT_EQ(sent["database_encryption_key"],
              secrets::get(secrets::kTelegramService, "tdlib-database-" + account->account_uuid).value());
    EXPECT_EQ(sent["@extra"]["action"], "parameters");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(account->session_directory) / "files"));

    // In turn: no plus sign, blanks inside the number, too few digits (4) and too many (21).
    // Blanks around the number are fine, as the next call shows.
    for (const auto& bad : {"60123456789", "+60 12 345 6789", "+6012", "+601234567890123456789"}) {
        EXPECT_EQ(service->submit_phone(id, bad).error(),
                  "Enter a phone number in international format, for example +60123456789.");
    }
    ASSERT_TRUE(service->submit_phone(id, " +60123456789 "));
    QP_WAIT_STATE(id, "wait_code");
    // While the code is awaited, the hint tells where it went, with the phone number masked.
    EXPECT_EQ(row(id).authorization_hint, "+60 \u2022\u2022\u2022\u2022\u2022\u2022 789");

    EXPECT_EQ(service->submit_code(id, "   ").error(), "Enter the Telegram authentication code.");
    EXPECT_EQ(service->submit_code(id, std::string(33, '1')).error(), "Enter the Telegram authentication code.");
    // The call succeeds because a wrong code is still a well-formed one. TDLib's refusal comes
    // later as the row's last error, and the state stays at wait_code, so the user can try again.
    ASSERT_TRUE(service->submit_code(id, "11111"));
    ASSERT_TRUE(eventually([&] { return row(id).last_error == "phone code invalid"; }));
    EXPECT_EQ(row(id).authorization_state, "wait_code");
    ASSERT_TRUE(service->resend_code(id));
    ASSERT_TRUE(service->submit_code(id, "24680"));
    QP_WAIT_STATE(id, "wait_password");
    EXPECT_EQ(row(id).authorization_hint, "pet");
    // Reaching the next state clears the error that the wrong code had left on the row.
    EXPECT_EQ(row(id).last_error, std::nullopt);

    // Only the empty password is refused here. Blanks may be part of a password, so unlike the
    // code and the phone number it is not trimmed.
    EXPECT_EQ(service->submit_password(id, "").error(), "Enter the Telegram two-step verification password.");
    ASSERT_TRUE(service->submit_password(id, " secret "));  // kept exactly as typed
    // Waits for the name and not just for ready, because the profile arrives in an answer of its
    // own after the sign-in; the username and user id below are stored with it.
    ASSERT_TRUE(events.wait_for([&](const RecordedEvent& e) {
        return e.name == "telegram-account-status" && e.payload["displayName"] == "Ana Lee";
    }));
    const auto ready = row(id);
    EXPECT_EQ(ready.authorization_state, "ready");
    EXPECT_EQ(ready.username, "ana_lee");
    EXPECT_EQ(ready.telegram_user_id, "501");
    EXPECT_EQ(ready.masked_phone, "+60 \u2022\u2022\u2022\u2022\u2022\u2022 789");
}

TEST_F(ServiceTest, qr_email_and_registration_paths_reach_ready) {
    world.call({{"op", "add_user"},
                {"user", {{"phone", "+60111111111"}, {"user", {{"id", 601}, {"first_name", "Qr"}}}}}});
    world.call({{"op", "add_user"},
                {"user", {{"phone", "+60222222222"}, {"email_required", true}, {"email_code", "654321"},
                          {"user", {{"id", 602}, {"first_name", "Mail"}}}}}});
    start_with_double();
    auto qr = service->begin_login({"Qr", 1, kHash}).value();
    auto mail = service->begin_login({"Mail", 1, kHash}).value();
    auto fresh = service->begin_login({"Fresh", 1, kHash}).value();
    // Three clients are signed in side by side, so a state that lands on the wrong account would
    // stall one of the waits.
    for (auto id : {qr.id, mail.id, fresh.id}) ASSERT_TRUE(service->reconnect(id));
    for (auto id : {qr.id, mail.id, fresh.id}) QP_WAIT_STATE(id, "wait_phone_number");

    ASSERT_TRUE(service->request_qr(qr.id));
    QP_WAIT_STATE(qr.id, "wait_qr");
    // accounts() adds the link to what it returns, while row() reads the stored account, so the
    // two differ on purpose for this hint.
    const auto link = service->accounts().value();
    const auto listed = std::find_if(link.begin(), link.end(), [&](const auto& a) { return a.id == qr.id; });
    ASSERT_TRUE(listed->authorization_hint.has_value());
    EXPECT_TRUE(listed->authorization_hint->starts_with("tg://login?token="));
    EXPECT_EQ(row(qr.id).authorization_hint, std::nullopt);  // never stored
    // Plays the part of the phone that scans the code: it confirms the sign-in of this client as
    // the user with that number.
    ASSERT_TRUE(world.call({{"op", "confirm_qr"}, {"client_id", client(qr.id)}, {"phone", "+60111111111"}})["ok"]);
    QP_WAIT_STATE(qr.id, "ready");

    ASSERT_TRUE(service->submit_phone(mail.id, "+60222222222"));
    QP_WAIT_STATE(mail.id, "wait_email_address");
    EXPECT_EQ(service->submit_email(mail.id, "no-at-sign").error(), "Enter a valid email address.");
    // Too long by its total of 321 characters, although its form is right.
    EXPECT_EQ(service->submit_email(mail.id, std::string(317, 'a') + "@b.c").error(), "Enter a valid email address.");
    // The form check is loose: something on both sides of the "@" is enough, and no dot is needed.
    ASSERT_TRUE(service->submit_email(mail.id, "a@b"));
    QP_WAIT_STATE(mail.id, "wait_email_code");
    EXPECT_EQ(service->submit_email_code(mail.id, " ").error(), "Enter the email authentication code.");
    ASSERT_TRUE(service->submit_email_code(mail.id, "654321"));
    QP_WAIT_STATE(mail.id, "wait_code");
    // No login code was set for this user, nor for the unknown number below, and the double takes
    // 12345 for both.
    ASSERT_TRUE(service->submit_code(mail.id, "12345"));
    QP_WAIT_STATE(mail.id, "ready");

    // This number belongs to no user of the double, so the right code leads to registration and
    // not to a finished sign-in.
    ASSERT_TRUE(service->submit_phone(fresh.id, "+60333333333"));
    QP_WAIT_STATE(fresh.id, "wait_code");
    ASSERT_TRUE(service->submit_code(fresh.id, "12345"));
    QP_WAIT_STATE(fresh.id, "wait_registration");
    // A first name of blanks is refused, whereas the last name may be empty, as the accepted call
    // below shows. 65 characters are too many for a last name.
    EXPECT_EQ(service->register_user(fresh.id, " ", "").error(), "Enter a valid first and last name.");
    EXPECT_EQ(service->register_user(fresh.id, "Bo", std::string(65, 'x')).error(), "Enter a valid first and last name.");
    ASSERT_TRUE(service->register_user(fresh.id, " Bo ", ""));
    QP_WAIT_STATE(fresh.id, "ready");
    const auto sent = world.control().requests("registerUser");
    ASSERT_EQ(sent.size(), 1u);
    // The double received the name without its blanks, so trimming happens before the request is
    // built.
    EXPECT_EQ(sent[0]["request"]["first_name"], "Bo");
    EXPECT_EQ(sent[0]["request"]["last_name"], "");
}

TEST_F(ServiceTest, answers_need_a_client_and_refusals_land_on_the_row) {
    start_with_double();
    // Added after the start, so the restore did not see this account and it has no client yet.
    const auto account = add_account("Desk");
    EXPECT_EQ(service->submit_code(account.id, "12345").error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");
    EXPECT_TRUE(world.control().requests().empty());

    // The first reconnect only makes the client; the second one's requests start it.
    ASSERT_TRUE(service->reconnect(account.id));
    EXPECT_TRUE(world.control().requests().empty());
    ASSERT_TRUE(service->reconnect(account.id));
    QP_WAIT_STATE(account.id, "wait_phone_number");
    ASSERT_TRUE(service->submit_phone(account.id, "+60123456789"));
    QP_WAIT_STATE(account.id, "wait_code");
    // A QR request in the wrong state is TDLib's to refuse.
    ASSERT_TRUE(service->request_qr(account.id));
    // Polls the row instead of using QP_WAIT_STATE, because the state does not change: the earlier
    // wait_code announcement would satisfy that macro before the refusal has arrived.
    ASSERT_TRUE(eventually([&] { return row(account.id).last_error.has_value(); }));
    EXPECT_EQ(row(account.id).last_error, "call to requestqrcodeauthentication unexpected");
    // The refused request must not disturb the sign-in, which still waits for its code.
    EXPECT_EQ(row(account.id).authorization_state, "wait_code");
}

TEST_F(ServiceTest, a_wrong_database_key_is_shown_on_the_account) {
    const auto account = add_account("Desk");
    const auto database_dir = std::filesystem::path(account.session_directory) / "database";
    std::filesystem::create_directories(database_dir);
    // Leaves a session that was written under a different key. It has to be there before the
    // client starts, because the double compares the keys when it gets the parameters.
    std::ofstream(database_dir / "fake-tdlib-session.json") << R"({"key":"another key","user":null})";
    start_with_double();
    beat->tick();
    ASSERT_TRUE(eventually([&] { return row(account.id).last_error == "wrong database encryption key"; }));
    // TDLib's refusal of the key sets the last error but not the state, unlike parameters that the
    // service cannot even put together.
    EXPECT_EQ(row(account.id).authorization_state, "initializing");
}

TEST_F(ServiceTest, parameters_that_cannot_be_prepared_put_the_account_in_error) {
    const auto account = add_account("Desk");
    // Without its database key the service cannot build the parameters, so this failure arises
    // before TDLib is given any.
    ASSERT_TRUE(secrets::remove(secrets::kTelegramService, "tdlib-database-" + account.account_uuid));
    start_with_double();
    beat->tick();  // the watchdog's nudge starts the client, which asks for its parameters
    QP_WAIT_STATE(account.id, "error");
    EXPECT_EQ(row(account.id).connection_state, "disconnected");
    // The row shows the secret store's own text, so the user can tell a missing key from a refusal
    // by TDLib.
    EXPECT_EQ(row(account.id).last_error, secrets::kNotConfigured);
}

}  // namespace
}  // namespace qp::telegram

namespace qp::telegram {
namespace {

using test::eventually;
using test::ServiceTest;

TEST_F(ServiceTest, remove_waits_for_tdlib_to_close_the_client) {
    // Has to be set before the start, because start_with copies it into the service's options.
    removal_deadline = std::chrono::milliseconds(300);
    const auto keep = add_account("Keep");
    const auto gone = add_account("Gone");
    start_with_double();
    // Makes the account to be removed the active one, so that the check further down can show the
    // place passing to the one that remains.
    ASSERT_TRUE(AccountStore(*database).set_active(gone.id));
    std::filesystem::create_directories(std::filesystem::path(gone.session_directory) / "database");

    // TDLib that does not answer the destroy request: the removal gives up and keeps everything.
    world.call({{"op", "inject"}, {"method", "destroy"}, {"action", "drop"}});
    // remove blocks this thread on the manual clock, so a second thread has to move the time. It
    // first waits for both waiters, since an advance made before the removal has set its deadline
    // would not count towards it.
    std::thread deadline_passes([&] {
        ASSERT_TRUE(clock->wait_for_waiters(2));  // the watchdog and the removal
        clock->advance(removal_deadline);
    });
    EXPECT_EQ(service->remove(gone.id).error(), "TDLib did not close the account session in time. Try removing it again.");
    deadline_passes.join();
    // A removal that gives up must leave the folder and the row, or the second attempt would have
    // nothing to work on and TDLib could lose files it still has open.
    EXPECT_TRUE(std::filesystem::exists(gone.session_directory));
    EXPECT_TRUE(AccountStore(*database).find(gone.id));

    // The dropped request was a single one, so this time the double answers and the same call goes
    // through to the end.
    ASSERT_TRUE(service->remove(gone.id));
    EXPECT_FALSE(std::filesystem::exists(gone.session_directory));
    EXPECT_EQ(AccountStore(*database).find(gone.id).error(), "Telegram account was not found.");
    // Asks the backend directly, so that a value cached by the secret store cannot hide what is
    // really left.
    EXPECT_EQ(keychain->find(secrets::kTelegramService, "telegram-api-hash-" + gone.account_uuid).value(), std::nullopt);
    EXPECT_EQ(keychain->find(secrets::kTelegramService, "tdlib-database-" + gone.account_uuid).value(), std::nullopt);
    EXPECT_TRUE(row(keep.id).is_active);
    // A removal is announced under the same event name as a status, but carries just the id of the
    // account that is gone.
    EXPECT_EQ(events.events("telegram-account-status").back().payload, (Json{{"removedAccountId", gone.id}}));

    // An account without a client (its folder already gone) is removed without asking TDLib.
    ASSERT_TRUE(service->send(keep.id, Json{{"@type", "close"}}));
    ASSERT_TRUE(eventually([&] { return !service->client_id(keep.id); }));
    std::filesystem::remove_all(keep.session_directory);
    // The attempts above have already sent destroy requests, so the count is compared with this
    // one and not with zero.
    const auto destroys = world.control().requests("destroy").size();
    ASSERT_TRUE(service->remove(keep.id));
    EXPECT_EQ(world.control().requests("destroy").size(), destroys);
    EXPECT_TRUE(AccountStore(*database).list()->empty());
}

TEST_F(ServiceTest, reconnect_and_logout_follow_the_client) {
    const auto account = add_account("Desk");
    // Gives the test a second client that stays open, needed to send a marker once the first one
    // is closed.
    const auto marker = add_account("Marker");
    start_with_double();
    EXPECT_EQ(service->logout(987).error(), "The Telegram account is not connected to TDLib. Reconnect it first.");

    ASSERT_TRUE(service->reconnect(account.id));
    // With a client in place, reconnect keeps it and nudges TDLib by setting the network type. The
    // action in "@extra" tags the request as coming from reconnect.
    const auto nudges = world.control().requests("setNetworkType");
    ASSERT_FALSE(nudges.empty());
    EXPECT_EQ(nudges[0]["request"]["@extra"]["action"], "reconnect");
    QP_WAIT_STATE(account.id, "wait_phone_number");

    ASSERT_TRUE(service->logout(account.id));
    ASSERT_TRUE(eventually([&] { return !service->client_id(account.id); }));
    // Texts are handled in order: once a later one for another client is through, so is "closed".
    settle(client(marker.id));
    EXPECT_EQ(row(account.id).connection_state, "disconnected");

    // Without a client, reconnect makes a new one and emits twice, sending nothing yet.
    events.clear();
    const auto sent = world.control().requests().size();
    ASSERT_TRUE(service->reconnect(account.id));
    EXPECT_TRUE(service->client_id(account.id));
    EXPECT_EQ(row(account.id).authorization_state, "initializing");
    EXPECT_EQ(row(account.id).connection_state, "connecting");
    EXPECT_EQ(events.events("telegram-account-status").size(), 2u);
    // The requests that start the new client are left to a later reconnect or the watchdog, so the
    // count has not moved.
    EXPECT_EQ(world.control().requests().size(), sent);
}

}  // namespace
}  // namespace qp::telegram
