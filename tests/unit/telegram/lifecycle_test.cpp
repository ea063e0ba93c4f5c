// Removing, relabelling, choosing the active account, reconnecting a broken client, and what a
// database restore does to the running clients.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "db/backup.hpp"
#include "db/restore.hpp"
#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::RecordedEvent;
using test::ServiceTest;

constexpr const char* kNotFound = "Telegram account was not found.";

std::vector<std::string> telegram_audit(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (row.starts_with("telegram_")) out.push_back(row);
    }
    return out;
}

std::string audit(const char* type, std::int64_t id) { return fmt::format(R"({} {{"accountId":{}}})", type, id); }

bool has_secret(secrets::MemoryBackend& keychain, const std::string& account) {
    return keychain.find(secrets::kTelegramService, account).value_or(std::nullopt).has_value();
}

TEST_F(ServiceTest, remove_refuses_while_a_campaign_refers_to_the_account_before_touching_anything) {
    const auto account = add_account("Busy");
    start_with_double();
    const auto session = dir.path() / "telegram" / account.account_uuid;
    std::filesystem::create_directories(session / "database");
    sql(fmt::format("INSERT INTO campaigns (name, account_id) VALUES ('Spring', {})", account.id));
    const auto before = client(account.id);
    events.clear();

    EXPECT_EQ(service->remove(account.id).error(),
              "Unable to remove the Telegram account: FOREIGN KEY constraint failed");
    EXPECT_TRUE(world.control().requests("destroy").empty());
    EXPECT_EQ(service->client_id(account.id), before);
    EXPECT_TRUE(std::filesystem::exists(session / "database"));
    EXPECT_TRUE(has_secret(*keychain, "telegram-api-hash-" + account.account_uuid));
    EXPECT_TRUE(has_secret(*keychain, "tdlib-database-" + account.account_uuid));
    EXPECT_EQ(row(account.id).authorization_state, "initializing");
    EXPECT_TRUE(telegram_audit(audit_rows()).empty());
    EXPECT_TRUE(events.events().empty());

    // Once the campaign is gone the same account can be removed.
    sql("DELETE FROM campaigns");
    ASSERT_TRUE(service->remove(account.id));
    EXPECT_EQ(AccountStore(*database).find(account.id).error(), kNotFound);
    EXPECT_EQ(telegram_audit(audit_rows()), (std::vector<std::string>{audit("telegram_account_removed", account.id)}));
}

TEST_F(ServiceTest, remove_deletes_the_derived_session_directory_and_nothing_else) {
    const auto account = add_account("Desk");
    const auto bad = AccountStore(*database).create("../../victim", 1, "Bad", (dir.path() / "shown").string());
    ASSERT_TRUE(bad) << bad.error();
    // A row pointing its shown directory at somebody else's files.
    const auto victim = dir.path() / "victim";
    std::filesystem::create_directories(victim);
    std::ofstream(victim / "keep.txt") << "precious";
    sql(fmt::format("UPDATE telegram_accounts SET session_directory = '{}' WHERE id = {}", victim.string(), account.id));
    const auto session = dir.path() / "telegram" / account.account_uuid;
    std::filesystem::create_directories(session / "files");
    std::ofstream(session / "files" / "photo.jpg") << "x";
    start_with_double();

    EXPECT_EQ(service->remove(bad->id).error(), "The account's session directory is not valid.");
    EXPECT_TRUE(AccountStore(*database).find(bad->id));
    EXPECT_TRUE(world.control().requests("destroy").empty());

    ASSERT_TRUE(service->remove(account.id));
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_TRUE(std::filesystem::exists(victim / "keep.txt"));
    EXPECT_FALSE(has_secret(*keychain, "telegram-api-hash-" + account.account_uuid));
    EXPECT_FALSE(has_secret(*keychain, "tdlib-database-" + account.account_uuid));
    EXPECT_TRUE(events.wait_for([&](const RecordedEvent& e) {
        return e.name == "telegram-account-status" && e.payload == Json{{"removedAccountId", account.id}};
    }));
    // The row left behind takes over the active mark, whatever its UUID.
    EXPECT_TRUE(row(bad->id).is_active);
}

// An account step goes on when its audit write is refused, and the log says which record was lost.
TEST_F(ServiceTest, a_refused_audit_write_leaves_the_step_done_and_an_error_line_naming_the_event) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    start_with_double();
    sql("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    struct Case {
        const char* event;
        std::function<bool()> step;
    };
    const std::vector<Case> cases = {
        {"telegram_account_renamed", [&] { return static_cast<bool>(service->rename(second.id, "Desk")); }},
        {"telegram_active_account_changed", [&] { return static_cast<bool>(service->set_active(second.id)); }},
        {"telegram_account_removed", [&] { return static_cast<bool>(service->remove(first.id)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_TRUE(c.step());
        EXPECT_NE(log_text().find(fmt::format("[ERROR] audit_write_failed: {} of Telegram account ", c.event)),
                  std::string::npos)
            << log_text();
    }
    EXPECT_NE(log_text().find("audit refused"), std::string::npos);
    EXPECT_EQ(row(second.id).local_label, "Desk");
    EXPECT_TRUE(row(second.id).is_active);
    EXPECT_EQ(AccountStore(*database).find(first.id).error(), kNotFound);
    EXPECT_TRUE(telegram_audit(audit_rows()).empty());
}

TEST_F(ServiceTest, relabelling_and_choosing_the_active_account_are_audited_and_announced) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    start_with_double();
    events.clear();

    // Ids without a row: refused before any audit record or event.
    EXPECT_EQ(service->rename(999, "Ghost").error(), kNotFound);
    EXPECT_EQ(service->set_active(999).error(), kNotFound);
    EXPECT_EQ(service->rename(first.id, "   ").error(), "Enter an account label between 1 and 80 characters.");
    EXPECT_TRUE(telegram_audit(audit_rows()).empty());
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(row(first.id).is_active);

    const auto renamed = service->rename(second.id, "  " + std::string(80, 'n') + "  ");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->local_label, std::string(80, 'n'));
    auto announced = events.events("telegram-account-status");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].payload["localLabel"], std::string(80, 'n'));

    events.clear();
    const auto list = service->set_active(second.id);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, second.id);
    announced = events.events("telegram-account-status");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].payload["id"], second.id);
    EXPECT_EQ(announced[0].payload["isActive"], true);
    EXPECT_EQ(announced[1].payload["id"], first.id);
    EXPECT_EQ(announced[1].payload["isActive"], false);

    // A reconnect is not audited; a logout is.
    ASSERT_TRUE(service->reconnect(first.id));
    ASSERT_TRUE(service->logout(first.id));
    EXPECT_EQ(telegram_audit(audit_rows()),
              (std::vector<std::string>{audit("telegram_account_renamed", second.id),
                                        audit("telegram_active_account_changed", second.id),
                                        audit("telegram_account_logout_requested", first.id)}));
}

TEST_F(ServiceTest, logout_stores_logging_out_and_tdlib_closes_the_client) {
    const auto account = add_account("Desk");
    const auto marker = add_account("Marker");
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(account.id, "wait_phone_number");
    // The marker's own client starts alongside; its phone prompt must be out before the marker can stand
    // behind the updates that follow it.
    QP_WAIT_STATE(marker.id, "wait_phone_number");
    settle(client(marker.id));  // the connection updates that follow the phone prompt are through too
    ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::nullopt, std::nullopt, std::string("hint"),
                                                     std::string("stale")));
    world.call({{"op", "inject"}, {"method", "logOut"}, {"action", "hold"}});
    events.clear();
    ASSERT_TRUE(service->logout(account.id));
    auto stored = row(account.id);
    EXPECT_EQ(stored.authorization_state, "logging_out");
    EXPECT_EQ(stored.connection_state, "disconnecting");
    EXPECT_EQ(stored.authorization_hint, "hint");
    EXPECT_EQ(stored.last_error, std::nullopt);
    // The marker's own connection updates may still be arriving; only this account's events count.
    std::size_t own = 0;
    for (const auto& event : events.events("telegram-account-status")) own += event.payload["id"] == account.id ? 1 : 0;
    ASSERT_EQ(own, 1u);

    world.call({{"op", "release_held"}});
    ASSERT_TRUE(eventually([&] { return !service->client_id(account.id); }));
    settle(client(marker.id));
    stored = row(account.id);
    EXPECT_EQ(stored.authorization_state, "closed");
    EXPECT_EQ(stored.connection_state, "disconnected");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "telegram" / account.account_uuid));
    EXPECT_TRUE(has_secret(*keychain, "tdlib-database-" + account.account_uuid));
}

// A keyring that was locked when the client asked for its parameters leaves the account in "error";
// TDLib never asks that client again, so reconnecting replaces it.
TEST_F(ServiceTest, reconnect_recovers_an_account_in_error_with_a_new_client) {
    const auto account = add_account("Desk");
    const auto marker = add_account("Marker");
    const auto key_item = "tdlib-database-" + account.account_uuid;
    const auto key = keychain->find(secrets::kTelegramService, key_item).value().value();
    ASSERT_TRUE(secrets::remove(secrets::kTelegramService, key_item));
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(account.id, "error");
    EXPECT_EQ(row(account.id).last_error, secrets::kNotConfigured);
    const auto old_client = client(account.id);
    ASSERT_TRUE(secrets::set(secrets::kTelegramService, key_item, key));  // the keyring is unlocked now

    // TDLib takes its time to close the old client: the reconnect does not wait for it.
    world.call({{"op", "inject"}, {"method", "close"}, {"action", "hold"}});
    events.clear();
    ASSERT_TRUE(service->reconnect(account.id));
    const auto new_client = client(account.id);
    EXPECT_NE(new_client, old_client);
    {
        auto& state = *state_of(*service);
        std::lock_guard lock(state.clients.mutex);
        EXPECT_FALSE(state.clients.map.contains(old_client));
    }
    const auto closes = world.control().requests("close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["client_id"], old_client);
    auto stored = row(account.id);
    EXPECT_EQ(stored.authorization_state, "initializing");
    EXPECT_EQ(stored.connection_state, "connecting");
    EXPECT_EQ(stored.last_error, std::nullopt);
    auto announced_for = [&](std::int64_t id) {
        std::size_t count = 0;
        for (const auto& e : events.events("telegram-account-status")) count += e.payload.value("id", std::int64_t{0}) == id;
        return count;
    };
    EXPECT_EQ(announced_for(account.id), 2u);
    EXPECT_TRUE(telegram_audit(audit_rows()).empty());

    // The new client starts and asks for its parameters; they wait while the old one holds the session.
    beat->tick();
    settle(client(marker.id));
    auto parameters_for = [&](int client_id) {
        int count = 0;
        for (const auto& entry : world.control().requests("setTdlibParameters")) count += entry["client_id"] == client_id;
        return count;
    };
    EXPECT_EQ(parameters_for(new_client), 0);
    EXPECT_EQ(row(account.id).authorization_state, "initializing");

    // The old client's closing texts are dropped; its "closed" lets the new client go on.
    world.call({{"op", "release_held"}});
    QP_WAIT_STATE(account.id, "wait_phone_number");
    EXPECT_EQ(parameters_for(new_client), 1);
    for (const auto& e : events.events("telegram-account-status")) {
        EXPECT_NE(e.payload.value("authorizationState", ""), "closed") << e.payload.dump();
    }
    EXPECT_EQ(service->client_id(account.id), new_client);
}

// Started with the keyring locked, an account names the lock (not a missing secret) and waits; once the
// keyring is unlocked the watchdog gives it a new client, which gets its parameters, without the operator.
TEST_F(ServiceTest, an_account_held_up_by_a_locked_keyring_recovers_by_itself_once_unlocked) {
    const auto account = add_account("Desk");
    secrets::use_backend(keychain);  // a fresh start: nothing read from the keyring yet
    keychain->set_locked(true);
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(account.id, "error");
    auto stored = row(account.id);
    EXPECT_EQ(stored.last_error, secrets::kKeyringLocked);
    EXPECT_EQ(stored.connection_state, "disconnected");
    const auto old_client = client(account.id);
    auto announced = [&] {
        std::size_t count = 0;
        for (const auto& e : events.events("telegram-account-status")) count += e.payload.value("id", std::int64_t{0}) == account.id;
        return count;
    };

    // While it stays locked, each pass only looks: same client, same row, nothing announced.
    events.clear();
    beat->tick();
    beat->tick();
    EXPECT_EQ(client(account.id), old_client);
    EXPECT_EQ(row(account.id).authorization_state, "error");
    EXPECT_EQ(row(account.id).last_error, secrets::kKeyringLocked);
    EXPECT_EQ(announced(), 0u);
    EXPECT_TRUE(world.control().requests("close").empty());

    keychain->set_locked(false);
    beat->tick();  // this pass replaces the client ...
    const auto new_client = client(account.id);
    EXPECT_NE(new_client, old_client);
    stored = row(account.id);
    EXPECT_EQ(stored.authorization_state, "initializing");
    EXPECT_EQ(stored.last_error, std::nullopt);
    beat->tick();  // ... and the next one's nudge makes the new client ask for its parameters
    QP_WAIT_STATE(account.id, "wait_phone_number");
    int sent_to_new = 0;
    for (const auto& entry : world.control().requests("setTdlibParameters")) sent_to_new += entry["client_id"] == new_client;
    EXPECT_EQ(sent_to_new, 1);
    EXPECT_EQ(row(account.id).last_error, std::nullopt);
}

// Only an unreachable or locked store is waited out: once the keyring answers that the secret is missing,
// that is shown and the retries end.
TEST_F(ServiceTest, a_keyring_that_unlocks_without_the_secret_shows_the_missing_secret) {
    const auto account = add_account("Desk");
    ASSERT_TRUE(secrets::remove(secrets::kTelegramService, "tdlib-database-" + account.account_uuid));
    secrets::use_backend(keychain);
    keychain->set_locked(true);
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(account.id, "error");
    EXPECT_EQ(row(account.id).last_error, secrets::kKeyringLocked);
    const auto old_client = client(account.id);

    keychain->set_locked(false);
    beat->tick();
    EXPECT_EQ(row(account.id).last_error, secrets::kNotConfigured);
    EXPECT_EQ(row(account.id).authorization_state, "error");
    EXPECT_EQ(client(account.id), old_client) << "no new client while a secret is missing";
    const auto finds = keychain->finds();
    beat->tick();
    EXPECT_EQ(keychain->finds(), finds) << "a missing secret is not asked for again and again";
}

TEST_F(ServiceTest, a_database_restore_closes_every_client_and_starts_none) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    start_with_double();
    ASSERT_TRUE(AccountStore(*database).update_state(first.id, std::string("ready"), std::string("connected"),
                                                     std::nullopt, std::nullopt));
    const qp::test::TempDir elsewhere("restore-source");
    const auto backup = elsewhere.path() / "saved.qpbbackup";
    ASSERT_TRUE(reports::create_backup(*database, backup));
    const std::set<int> clients = {client(first.id), client(second.id)};
    events.clear();

    auto restored = reports::restore_backup(*database, backup);
    ASSERT_TRUE(restored) << restored.error();
    std::set<int> closed;
    for (const auto& entry : world.control().requests("close")) closed.insert(entry["client_id"].get<int>());
    EXPECT_EQ(closed, clients);
    EXPECT_FALSE(service->client_id(first.id));
    EXPECT_FALSE(service->client_id(second.id));

    // Their closing texts reach nothing: once a later text has been taken in, the rows are as restored.
    const auto next = world.call({{"op", "clients"}})["next_client_id"].get<int>();
    emit(next, Json{{"@type", "updateChatTitle"}, {"chat_id", 1}, {"title", "marker"}});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(state_of(*service)->pending.mutex);
        return state_of(*service)->pending.map.texts.contains(next);
    }));
    EXPECT_EQ(row(first.id).authorization_state, "ready");
    EXPECT_EQ(row(first.id).connection_state, "connected");
    EXPECT_EQ(row(second.id).authorization_state, "initializing");
    EXPECT_TRUE(events.events().empty());

    // Nothing brings a client back before the restart.
    const auto sent = world.control().requests().size();
    const auto restart = "The database was restored. Restart QuillPoster to reconnect Telegram accounts.";
    EXPECT_EQ(service->reconnect(first.id).error(), restart);
    EXPECT_EQ(service->create_client(second.id).error(), restart);
    service->restore_accounts();
    beat->tick();
    EXPECT_FALSE(service->client_id(first.id));
    EXPECT_FALSE(service->client_id(second.id));
    EXPECT_EQ(world.control().requests().size(), sent);
    EXPECT_EQ(world.call({{"op", "clients"}})["next_client_id"], next);
    EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace qp::telegram
