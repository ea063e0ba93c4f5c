// Two signed-in, online accounts on the TDLib double, A (Telegram user 501) and B (user 502), with the
// chat workspace's operations over the real Telegram service and a real store.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "chats/operations.hpp"
#include "unit/telegram/service_fixture.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats::test {

inline constexpr std::int64_t kUserA = 501;
inline constexpr std::int64_t kUserB = 502;

class WorkspaceTest : public telegram::test::ServiceTest {
protected:
    // The operations hold a handle of the service: it goes first, so that the service's threads stop.
    void TearDown() override {
        chats.reset();
        ServiceTest::TearDown();
    }

    // adjust sets what a suite needs beyond the shared options (where continuations run, say).
    void start_accounts(std::chrono::milliseconds send_outcome_timeout = std::chrono::seconds(20),
                        const std::function<void(telegram::ServiceOptions&)>& adjust = {}) {
        a = add_account("Desk A");
        b = add_account("Desk B");
        ASSERT_TRUE(telegram::TdApi::load({telegram::test::fake_library()}));
        world.control();
        telegram::ServiceOptions options;
        options.executable_path = telegram::test::fake_directory() / "quillposter";
        options.send_outcome_timeout = send_outcome_timeout;
        options.update = std::make_shared<const update::UpdateRuntime>(update);
        if (adjust) adjust(options);
        start_with(std::move(options));
        for (const auto& [account, user] : {std::pair{a, kUserA}, std::pair{b, kUserB}}) {
            world.call({{"op", "set_state"},
                        {"client_id", client(account.id)},
                        {"auth", "Ready"},
                        {"connection", "connectionStateReady"},
                        {"user", {{"user", {{"id", user}, {"first_name", account.local_label}}}}}});
            ASSERT_TRUE(telegram::AccountStore(*database).update_state(account.id, std::string("ready"),
                                                                       std::string("connected"), std::nullopt,
                                                                       std::nullopt));
        }
        chats.emplace(*service, update);
    }

    // A chat object as TDLib gives it, in the main list (or the given list) at the given order.
    static nlohmann::json chat(std::int64_t id, const std::string& title, nlohmann::json type, std::int64_t order,
                               const char* list = "chatListMain", bool pinned = false) {
        return {{"@type", "chat"},
                {"id", id},
                {"title", title},
                {"type", std::move(type)},
                {"unread_count", 0},
                {"positions", nlohmann::json::array({{{"@type", "chatPosition"},
                                                       {"list", {{"@type", list}}},
                                                       {"order", std::to_string(order)},
                                                       {"is_pinned", pinned}}})}};
    }
    static nlohmann::json private_type(std::int64_t user_id) {
        return {{"@type", "chatTypePrivate"}, {"user_id", user_id}};
    }

    void add_chat(const nlohmann::json& chat, std::vector<std::int64_t> owners = {}) {
        nlohmann::json command = {{"op", "add_chat"}, {"chat", chat}};
        if (!owners.empty()) command["owners"] = owners;
        ASSERT_TRUE(world.call(command).value("ok", false));
    }

    static nlohmann::json text_message(std::int64_t id, const std::string& text, std::int64_t date,
                                       std::int64_t sender = 601, bool outgoing = false) {
        return {{"@type", "message"},
                {"id", id},
                {"date", date},
                {"is_outgoing", outgoing},
                {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", sender}}},
                {"content", {{"@type", "messageText"},
                             {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", nlohmann::json::array()}}}}}};
    }

    void add_messages(std::int64_t chat_id, std::vector<nlohmann::json> messages) {
        ASSERT_TRUE(world.call({{"op", "add_messages"}, {"chat_id", chat_id}, {"messages", messages}}).value("ok", false));
    }

    // The requests of one method the double received, without the request id.
    std::vector<nlohmann::json> sent_requests(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& entry : world.control().requests(method)) {
            auto request = entry["request"];
            request.erase("@extra");
            out.push_back(std::move(request));
        }
        return out;
    }

    update::UpdateRuntime update = update::UpdateRuntime::create();
    telegram::TelegramAccount a;
    telegram::TelegramAccount b;
    std::optional<TelegramChats> chats;
};

inline nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

}  // namespace qp::chats::test
