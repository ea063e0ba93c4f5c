// A Telegram service with one signed-in, online account in the TDLib double, a chat to send to, the
// mandatory-update flag and a short verdict wait that each test may change before starting.
#pragma once

#include <gtest/gtest.h>

#include "ai/ai_service.hpp"
#include "ai/telegram_incoming.hpp"
#include "auto_reply/incoming.hpp"
#include "chats/message_preview.hpp"
#include "unit/telegram/service_fixture.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram::test {

// The private chat every test of these suites may send to.
inline constexpr std::int64_t kCustomerChat = 4242;

class DeliveryTest : public ServiceTest {
protected:
    static constexpr std::int64_t kChat = kCustomerChat;

    // Starts the runtime over the double with a signed-in account that is online.
    void start_online(std::chrono::milliseconds send_outcome_timeout = std::chrono::seconds(20)) {
        account = add_account("Campaign desk");
        ASSERT_TRUE(TdApi::load({fake_library()}));
        world.control();
        ServiceOptions options;
        options.executable_path = fake_directory() / "quillposter";
        options.send_outcome_timeout = send_outcome_timeout;
        options.update = std::make_shared<const update::UpdateRuntime>(update);
        // The hand-offs as the application wires them; the AI one only where a test seeded the AI service.
        if (ai) options.incoming_handlers.push_back(ai::telegram_incoming_handler(*ai, *logger));
        options.incoming_handlers.push_back(auto_reply::incoming_handler(*logger));
        options.message_preview = chats::message_preview;
        options.continuations = continuations;
        start_with(std::move(options));
        world.call({{"op", "set_state"},
                    {"client_id", client(account.id)},
                    {"auth", "Ready"},
                    {"connection", "connectionStateReady"},
                    {"user", {{"user", {{"id", 1}, {"first_name", "Desk"}}}}}});
        ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::string("ready"), std::string("connected"),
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

    std::vector<nlohmann::json> executed_requests(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& entry : world.control().executed(method)) out.push_back(entry["request"]);
        return out;
    }

    void inject(const std::string& method, const Json& answer) {
        world.call({{"op", "inject"}, {"method", method}, {"action", "error"},
                    {"error", nlohmann::json::parse(answer.dump())}});
    }

    update::UpdateRuntime update = update::UpdateRuntime::create();
    // Handed incoming messages for the AI pipeline when set before starting.
    std::shared_ptr<const ai::AiService> ai;
    // Where the replies of the asynchronous forms run when set before starting.
    std::function<void(std::function<void()>)> continuations;
    TelegramAccount account;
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
