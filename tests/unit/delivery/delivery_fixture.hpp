// A Telegram service with one signed-in, online account in the TDLib double, a chat to send to, the
// mandatory-update flag and a short verdict wait that each test may change before starting.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ai/ai_service.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_api.hpp"
#include "unit/telegram/test_support.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram::test {

// The private chat every test of these suites may send to.
inline constexpr std::int64_t kCustomerChat = 4242;

// Polls a condition another thread makes true; gives up after a generous limit so that a fault fails
// the test instead of hanging it. It never asserts how fast anything happens.
template <class Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 3000; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

class DeliveryTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kChat = kCustomerChat;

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
        beat->release();
        EXPECT_TRUE(eventually([] { return running_threads() == 0; }));
    }

    db::TelegramAccount add_account(const std::string& label) {
        const std::string uuid = "00000000-0000-4000-8000-000000000001";
        auto row = database->create_telegram_account(uuid, 12345, label, (dir.path() / "telegram" / uuid).string());
        EXPECT_TRUE(row) << row.error();
        EXPECT_TRUE(secrets::set(secrets::kTelegramService, "telegram-api-hash-" + uuid, "0123456789abcdef0123"));
        EXPECT_TRUE(secrets::set(secrets::kTelegramService, "tdlib-database-" + uuid,
                                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
        return row.value_or(db::TelegramAccount{});
    }

    std::int32_t client(std::int64_t account_id) {
        auto id = service->client_id(account_id);
        EXPECT_TRUE(id.has_value());
        return id.value_or(-1);
    }

    // Puts an update into the double's receive queue, as if Telegram had sent it to that client.
    void emit(std::int32_t client_id, const Json& update) {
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

    std::string log_text() {
        std::ifstream in(logger->path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts the runtime over the double with a signed-in account that is online.
    void start_online(std::chrono::milliseconds send_outcome_timeout = std::chrono::seconds(20)) {
        account = add_account("Campaign desk");
        ASSERT_TRUE(TdApi::load({fake_library()}));
        world.control();
        ServiceOptions options;
        options.watchdog_beat = beat;
        options.executable_path = fake_directory() / "quillposter";
        options.send_outcome_timeout = send_outcome_timeout;
        options.update = std::make_shared<const update::UpdateRuntime>(update);
        options.ai = ai;
        service.emplace(TelegramService::initialize(shell, *database, *logger, dir.path(), options));
        world.call({{"op", "set_state"},
                    {"client_id", client(account.id)},
                    {"auth", "Ready"},
                    {"connection", "connectionStateReady"},
                    {"user", {{"user", {{"id", 1}, {"first_name", "Desk"}}}}}});
        ASSERT_TRUE(database->update_telegram_state(account.id, std::string("ready"), std::string("connected"),
                                                    std::nullopt, std::nullopt));
        add_chat({{"@type", "chat"}, {"id", kChat}, {"title", "Customer"},
                  {"type", {{"@type", "chatTypePrivate"}, {"user_id", kChat}}}});
    }

    void add_chat(const Json& chat) { world.call({{"op", "add_chat"}, {"chat", nlohmann::json::parse(chat.dump())}}); }

    // The requests of one method the double received, without the request id the router adds. Key
    // order means nothing to TDLib, so they are compared as unordered objects.
    std::vector<nlohmann::json> sent_requests(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& entry : world.control().requests(method)) {
            auto request = entry["request"];
            request.erase("@extra");
            out.push_back(std::move(request));
        }
        return out;
    }

    // The messages the double answered as pending, oldest first.
    nlohmann::json pending_messages() { return world.call({{"op", "sent"}})["messages"]; }

    void inject(const std::string& method, const Json& answer) {
        world.call({{"op", "inject"}, {"method", method}, {"action", "error"},
                    {"error", nlohmann::json::parse(answer.dump())}});
    }

    TempDir dir;
    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    FakeWorld world;
    RecordingSink events;
    RecordingNotifier notifier;
    platform::Shell shell;
    std::optional<db::Database> database;
    std::optional<logging::DiagnosticLogger> logger;
    std::shared_ptr<ManualBeat> beat = std::make_shared<ManualBeat>();
    std::optional<TelegramService> service;
    update::UpdateRuntime update = update::UpdateRuntime::create();
    // Handed incoming messages for the AI pipeline when set before starting.
    std::shared_ptr<const ai::AiService> ai;
    db::TelegramAccount account;
};

// An expected request as an unordered object, comparable with what the double recorded.
inline nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

inline Json formatted(const std::string& text) {
    return Json{{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}};
}

inline Json tdlib_error(int code, const std::string& message) {
    return Json{{"@type", "error"}, {"code", code}, {"message", message}};
}

}  // namespace qp::telegram::test
