// TDLib's authorization states as stored on the account row, and the parameters a new client is given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/random.hpp"
#include "service_fixture.hpp"
#include "telegram/account_secrets.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::file_bytes;
using test::RecordedEvent;
using test::ServiceTest;

using Text = std::optional<std::string>;

// Stands for the hidden middle of a phone number: +60123456789 is expected as +60, these six
// bullets in place of 123456, and 789.
const std::string kBullets6 = "\u2022\u2022\u2022\u2022\u2022\u2022";

// Returns the permission bits together with setuid, setgid and sticky, without the file type.
// lstat looks at a symbolic link itself, so a link put in place of a directory does not pass for
// it. A failed call gives 0, which cannot equal the expected 0700.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(AccountUuid, only_the_canonical_version_4_form_names_a_session) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The digit that opens the third group has to be 4, the version, and the one that opens the
    // fourth has to be 8, 9, a or b: acab, 8000 and b000 pass, ccab does not. Slashes and dots are
    // tried because the text becomes a folder name in a path.
    const std::vector<Case> cases = {
        {"6c44b035-9129-4655-acab-d222b8647c12", true},
        {"00000000-0000-4000-8000-000000000001", true},
        {"00000000-0000-4000-b000-000000000001", true},
        {"6C44B035-9129-4655-ACAB-D222B8647C12", false},  // upper case is not the form the items use
        {"6c44b035-9129-1655-acab-d222b8647c12", false},  // version 1
        {"6c44b035-9129-4655-ccab-d222b8647c12", false},  // not the RFC 4122 variant
        {"6c44b035912946550acab0d222b8647c12", false},
        {"6c44b035-9129-4655-acab-d222b8647c1", false},
        {"6c44b035-9129-4655-acab-d222b8647c12/", false},
        {"../../../../../../../../../../../../..", false},
        {"6c44b035-9129-4655-acab-d222b86/7c12", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_account_uuid(c.text), c.valid) << c.text;
    EXPECT_TRUE(is_account_uuid(uuid_v4(*Random::system())));

    EXPECT_EQ(session_directory("/data", "6c44b035-9129-4655-acab-d222b8647c12").value(),
              std::filesystem::path("/data/telegram/6c44b035-9129-4655-acab-d222b8647c12"));
    // The path is built only from a valid uuid, so a text that climbs out of the root gets an
    // error instead of a path.
    EXPECT_EQ(session_directory("/data", "../elsewhere").error(), "The account's session directory is not valid.");
}

// Every TDLib state against a row that already holds a hint, an error and a live connection, so that
// "unchanged" and "cleared" are told apart. Without TDLib the two states with further work fail in it.
TEST_F(ServiceTest, each_authorization_state_is_stored_with_its_hint_and_error) {
    const auto account = add_account("Desk");
    // No library lies beside this executable path, so work that needs TDLib fails with a fixed
    // text.
    start(dir.path() / "bin" / "quillposter");
    auto& state = *state_of(*service);
    struct Case {
        Json update;
        std::string authorization;
        std::string connection;
        Text hint;
        Text last_error;
        // The error route_update itself returns, as opposed to last_error, which is what the row
        // keeps.
        Text routing_error;
    };
    auto auth = [](Json object) { return Json{{"@type", "updateAuthorizationState"}, {"authorization_state", object}}; };
    const Text old_hint = "old hint";
    const Text old_error = "old error";
    // old_hint or old_error in a column means that the state leaves it alone, nullopt that it
    // clears it. An empty password hint is stored as an empty string, while a missing one gives
    // null, and a phone number sent as a JSON number gives no hint rather than a failure. A state
    // with an unknown name, or an update without a state, changes nothing. Of the two failures
    // without TDLib, the one for the parameters becomes the row's error, while ready is stored
    // first and its failure is returned.
    const std::vector<Case> cases = {
        {auth({{"@type", "authorizationStateWaitTdlibParameters"}}), "error", "disconnected", old_hint,
         "Telegram account is not connected to TDLib.", std::nullopt},
        {auth({{"@type", "authorizationStateWaitPhoneNumber"}}), "wait_phone_number", "connected", std::nullopt,
         std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitEmailAddress"}}), "wait_email_address", "connected", std::nullopt,
         std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitEmailCode"}, {"code_info", {{"email_address_pattern", "a***@b.c"}}}}),
         "wait_email_code", "connected", "a***@b.c", std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitEmailCode"}}), "wait_email_code", "connected", std::nullopt,
         std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitCode"}, {"code_info", {{"phone_number", "+60123456789"}}}}),
         "wait_code", "connected", "+60 " + kBullets6 + " 789", std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitCode"}, {"code_info", {{"phone_number", 60123456789}}}}), "wait_code",
         "connected", std::nullopt, std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitOtherDeviceConfirmation"}, {"link", "tg://login?token=t1"}}),
         "wait_qr", "connected", std::nullopt, std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitRegistration"}}), "wait_registration", "connected", std::nullopt,
         std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitPassword"}, {"password_hint", ""}}), "wait_password", "connected",
         std::string(), std::nullopt, std::nullopt},
        {auth({{"@type", "authorizationStateWaitPassword"}}), "wait_password", "connected", std::nullopt, std::nullopt,
         std::nullopt},
        {auth({{"@type", "authorizationStateWaitPremiumPurchase"}}), "premium_required", "connected", std::nullopt,
         "Telegram requires a Premium purchase before this account can sign in.", std::nullopt},
        {auth({{"@type", "authorizationStateReady"}}), "ready", "connected", std::nullopt, std::nullopt,
         "Telegram account is not connected to TDLib."},
        {auth({{"@type", "authorizationStateLoggingOut"}}), "logging_out", "disconnecting", old_hint, std::nullopt,
         std::nullopt},
        {auth({{"@type", "authorizationStateClosing"}}), "closing", "disconnecting", old_hint, old_error, std::nullopt},
        {auth({{"@type", "authorizationStateClosed"}}), "closed", "disconnected", std::nullopt, old_error, std::nullopt},
        {auth({{"@type", "authorizationStateSomethingNew"}}), "wait_code", "connected", old_hint, old_error,
         std::nullopt},
        {Json{{"@type", "updateAuthorizationState"}}, "wait_code", "connected", old_hint, old_error, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto label = c.update.dump();
        // Puts the row back to the same start before each case; wait_code and connected are also
        // what the two ignored updates at the end must leave.
        ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::string("wait_code"), std::string("connected"),
                                                         old_hint, old_error));
        // Drops what starting and earlier cases announced, so that the count below belongs to this
        // update alone.
        events.clear();
        // Called directly with the service's state, so the row can be read as soon as it returns.
        const auto routed = route_update(state, account.id, c.update);
        EXPECT_EQ(routed ? Text() : Text(routed.error()), c.routing_error) << label;
        const auto stored = row(account.id);
        EXPECT_EQ(stored.authorization_state, c.authorization) << label;
        EXPECT_EQ(stored.connection_state, c.connection) << label;
        EXPECT_EQ(stored.authorization_hint, c.hint) << label;
        EXPECT_EQ(stored.last_error, c.last_error) << label;
        // The record is announced after every handled update, except when the handling itself failed.
        const auto announced = events.events("telegram-account-status");
        if (c.routing_error) {
            EXPECT_TRUE(announced.empty()) << label;
        } else {
            ASSERT_EQ(announced.size(), 1u) << label;
            EXPECT_EQ(announced[0].payload.value("authorizationState", ""), c.authorization) << label;
        }
    }
    // Only the last QR link was in memory, and the next state took it away again.
    EXPECT_EQ(service->accounts().value().at(0).authorization_hint, old_hint);
}

TEST_F(ServiceTest, parameters_point_tdlib_at_the_derived_private_session_directory) {
    const auto account = add_account("Desk");
    // The stored text is only shown: an edited or restored database cannot redirect TDLib.
    const auto elsewhere = dir.path() / "elsewhere";
    sql("UPDATE telegram_accounts SET session_directory = '" + elsewhere.string() + "' WHERE id = " +
        std::to_string(account.id));
    // An older session directory with the default mode is tightened.
    const auto session = dir.path() / "telegram" / account.account_uuid;
    // Made before the service starts, so that the mode of a folder that already exists is tested
    // and not only that of a new one.
    std::filesystem::create_directories(session);
    std::filesystem::permissions(session, std::filesystem::perms(0755));
    start_with_double();
    beat->tick();
    // TDLib asks for the phone number only after it has taken its parameters, so the request is
    // recorded by now.
    QP_WAIT_STATE(account.id, "wait_phone_number");

    const auto sent = world.control().requests("setTdlibParameters");
    ASSERT_EQ(sent.size(), 1u);
    const auto& parameters = sent[0]["request"];
    // Both folders come from the data folder and the account's uuid, not from the path the row now
    // holds.
    EXPECT_EQ(parameters["database_directory"], (session / "database").string());
    EXPECT_EQ(parameters["files_directory"], (session / "files").string());
    EXPECT_EQ(parameters["system_version"], "Linux");
    EXPECT_EQ(parameters["device_model"], "QuillPoster Desktop");
    EXPECT_EQ(parameters["application_version"], "1.1.0");
    EXPECT_EQ(parameters["use_test_dc"], false);
    EXPECT_EQ(parameters["use_secret_chats"], false);
    for (const auto& path : {session, session / "database", session / "files"}) {
        // Only the owner may enter; the session folder itself had 0755 before the start.
        EXPECT_EQ(mode_of(path), 0700u) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // The edited text is ignored but not corrected.
    EXPECT_EQ(row(account.id).session_directory, elsewhere.string());

    // The secrets went to TDLib and nowhere else: not into an event, the log or the database file.
    const std::string hash = parameters["api_hash"];
    const std::string key = parameters["database_encryption_key"];
    for (const auto& e : events.events()) {
        const auto text = e.payload.dump();
        EXPECT_EQ(text.find(hash), std::string::npos) << text;
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
    // Recent writes may still sit in the write-ahead log beside the database, so both files are
    // searched.
    for (const auto& file : {logger->path(), database->path(), std::filesystem::path(database->path().string() + "-wal")}) {
        const auto bytes = file_bytes(file);
        EXPECT_EQ(bytes.find(hash), std::string::npos) << file;
        EXPECT_EQ(bytes.find(key), std::string::npos) << file;
    }
}

TEST_F(ServiceTest, an_account_whose_uuid_is_not_valid_gets_no_parameters) {
    struct Case {
        std::string uuid;
    };
    // A path that climbs, an otherwise valid uuid in upper case and a plain word: each is refused
    // by the same rule.
    const std::vector<Case> cases = {{"../../outside"}, {"6C44B035-9129-4655-ACAB-D222B8647C12"}, {"plain"}};
    std::vector<TelegramAccount> accounts;
    for (const auto& c : cases) {
        // The rows are written straight through the store, which accepts these uuids, so the
        // refusal has to come later, when the client starts.
        auto created =
            AccountStore(*database).create(c.uuid, 12345, "Bad " + c.uuid, (dir.path() / "telegram" / c.uuid).string());
        ASSERT_TRUE(created) << created.error();
        // With both secrets present, the uuid is the only reason left for the refusal.
        ASSERT_TRUE(secrets::set(secrets::kTelegramService, "telegram-api-hash-" + c.uuid, "0123456789abcdef"));
        ASSERT_TRUE(secrets::set(secrets::kTelegramService, "tdlib-database-" + c.uuid,
                                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
        accounts.push_back(*created);
    }
    start_with_double();
    beat->tick();
    for (const auto& account : accounts) {
        QP_WAIT_STATE(account.id, "error");
        EXPECT_EQ(row(account.id).last_error, "The account's session directory is not valid.");
        EXPECT_EQ(row(account.id).connection_state, "disconnected");
    }
    EXPECT_TRUE(world.control().requests("setTdlibParameters").empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside"));
    // Not even the parent folder is made, so the uuid is checked before any session folder is
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "telegram"));
}

}  // namespace
}  // namespace qp::telegram
