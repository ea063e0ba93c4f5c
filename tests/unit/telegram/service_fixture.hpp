// A Telegram service over a fresh database and log in a temporary folder, driving the TDLib double.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "secrets/secret_store.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_api.hpp"
#include "test_support.hpp"

namespace qp::telegram::test {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        secrets::use_backend(keychain);
        shell.data_directory = dir.path();
        shell.events = &events;
        shell.notifier = &notifier;
        auto db = db::Database::initialize(dir.path());
        ASSERT_TRUE(db) << db.error();
        database.emplace(*db);
        auto log = logging::DiagnosticLogger::initialize(dir.path());
        ASSERT_TRUE(log) << log.error();
        logger.emplace(*log);
    }

    void TearDown() override {
        service.reset();
        EXPECT_TRUE(eventually([] { return running_threads() == 0; }));
    }

    // Loads the double first so that its control socket exists, empties its world, then starts.
    void start_with_double(std::chrono::milliseconds request_timeout = std::chrono::seconds(20)) {
        ASSERT_TRUE(TdApi::load({fake_library()}));
        world.control();
        start(fake_directory() / "quillposter", request_timeout);
    }

    void start(const std::filesystem::path& executable, std::chrono::milliseconds request_timeout = std::chrono::seconds(20)) {
        ServiceOptions options;
        options.request_timeout = request_timeout;
        options.executable_path = executable;
        start_with(std::move(options));
    }

    // Starts with a suite's own options plus what every test shares: its clock and removal deadline.
    void start_with(ServiceOptions options) {
        options.removal_deadline = removal_deadline;
        options.clock = clock;
        service.emplace(TelegramService::initialize(shell, *database, *logger, dir.path(), options));
        // TDLib loads on a thread of its own; these suites look at the state once the load and the accounts'
        // start are done, which any operation of the service waits for.
        (void)service->client_id(0);
    }

    TelegramAccount add_account(const std::string& label) {
        static int serial = 0;
        const auto number = std::to_string(++serial);
        const auto uuid = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
        auto row = AccountStore(*database).create(uuid, 12345, label, (dir.path() / "telegram" / uuid).string());
        EXPECT_TRUE(row) << row.error();
        // What sign-in stores for a new account, so that the parameters can be answered.
        EXPECT_TRUE(secrets::set(secrets::kTelegramService, "telegram-api-hash-" + uuid, "0123456789abcdef0123"));
        EXPECT_TRUE(secrets::set(secrets::kTelegramService, "tdlib-database-" + uuid,
                                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
        return row.value_or(TelegramAccount{});
    }

    TelegramAccount row(std::int64_t id) {
        auto found = AccountStore(*database).find(id);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(TelegramAccount{});
    }

    std::int32_t client(std::int64_t account) {
        auto id = service->client_id(account);
        EXPECT_TRUE(id.has_value());
        return id.value_or(-1);
    }

    // Puts an update into the double's receive queue, as if Telegram had sent it to that client.
    void emit(std::int32_t client_id, Json update) {
        world.call({{"op", "emit"}, {"client_id", client_id}, {"update", nlohmann::json::parse(update.dump())}});
    }

    // Emits a marker and waits until the router has handled it: everything emitted before is done too.
    void settle(std::int32_t client_id) {
        static int marker = 0;
        const auto chat = 900000 + ++marker;
        emit(client_id, Json{{"@type", "updateChatTitle"}, {"chat_id", chat}, {"title", "marker"}});
        ASSERT_TRUE(events.wait_for([&](const RecordedEvent& e) {
            return e.name == "telegram-chat-update" && e.payload["chatId"] == std::to_string(chat);
        }));
    }

    // Runs SQL straight on the file, as an edited or restored database would look.
    void sql(const std::string& statement) {
        auto connection = database->connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(statement)) << statement;
    }

    // The audit rows written so far, as "event_type detail".
    std::vector<std::string> audit_rows() {
        std::vector<std::string> rows;
        auto connection = database->connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return rows;
        auto statement = connection->prepare("SELECT event_type, detail FROM audit_log ORDER BY id");
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return rows;
        while (statement->step().value_or(false)) rows.push_back(statement->text(0) + " " + statement->text(1));
        return rows;
    }

    std::string log_text() {
        std::ifstream in(logger->path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir dir;
    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    FakeWorld world;
    RecordingSink events;
    RecordingNotifier notifier;
    platform::Shell shell;
    std::optional<db::Database> database;
    std::optional<logging::DiagnosticLogger> logger;
    // Every wait of the service runs on it: time-outs and the watchdog move only when a test says so.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualBeat> beat = std::make_shared<ManualBeat>(clock);
    std::optional<TelegramService> service;
    std::chrono::milliseconds removal_deadline = std::chrono::seconds(10);
};

}  // namespace qp::telegram::test

// Waits until the account has been announced in the given authorization state. The announcement
// follows the whole store (whose statements land one by one), so the row is complete by then.
#define QP_WAIT_STATE(account_id, expected)                                                                   \
    ASSERT_TRUE(events.wait_for([&](const ::qp::telegram::test::RecordedEvent& e) {                          \
        return e.name == "telegram-account-status" && e.payload.value("id", std::int64_t{0}) == (account_id) && \
               e.payload.value("authorizationState", "") == (expected);                                         \
    })) << "stuck in " << row(account_id).authorization_state << ", last error "                               \
        << row(account_id).last_error.value_or("none")
