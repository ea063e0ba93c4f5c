#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "settings/store.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::RecordedEvent;
using test::ServiceTest;

Json connection_update(const std::string& type) {
    return Json{{"@type", "updateConnectionState"}, {"state", {{"@type", type}}}};
}

TEST_F(ServiceTest, connection_changes_are_stored_announced_and_notified) {
    const auto account = add_account("Sales desk");
    start_with_double();
    const auto id = client(account.id);
    struct Step {
        std::string tdlib_state;
        std::string stored;
        std::vector<std::pair<std::string, std::string>> notices;
    };
    const std::vector<Step> steps = {
        {"connectionStateUpdating", "updating", {}},  // from "connecting": no notice
        {"connectionStateReady", "connected", {{"Telegram reconnected", "Sales desk is connected."}}},
        {"connectionStateReady", "connected", {}},  // unchanged: no notice
        {"connectionStateWaitingForNetwork", "waiting_for_network",
         {{"Telegram disconnected", "Sales desk lost its Telegram connection."}}},
        {"connectionStateConnectingToProxy", "connecting", {}},
        {"connectionStateSomethingElse", "disconnected", {}},
    };
    std::size_t shown = 0;
    for (const auto& step : steps) {
        events.clear();
        emit(id, connection_update(step.tdlib_state));
        ASSERT_TRUE(events.wait_for([&](const RecordedEvent& e) {
            return e.name == "telegram-account-status" && e.payload["connectionState"] == step.stored;
        })) << step.tdlib_state;
        const auto notices = notifier.shown();
        ASSERT_EQ(notices.size(), shown + step.notices.size()) << step.tdlib_state;
        for (std::size_t i = 0; i < step.notices.size(); ++i) EXPECT_EQ(notices[shown + i], step.notices[i]);
        shown = notices.size();

        const bool connected = step.stored == "connected";
        std::lock_guard lock(state_of(*service)->connected_since.mutex);
        EXPECT_EQ(state_of(*service)->connected_since.map.contains(account.id), connected) << step.tdlib_state;
    }
    EXPECT_TRUE(row(account.id).last_connected_at.has_value());
}

TEST_F(ServiceTest, connected_clears_the_last_error_and_notices_follow_the_settings) {
    const auto account = add_account("Sales");
    auto settings = settings::Store(*database).load();
    ASSERT_TRUE(settings);
    settings->telegram_notifications = false;
    ASSERT_TRUE(settings::Store(*database).save(*settings));
    ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::nullopt, std::nullopt, std::nullopt,
                                                     std::optional<std::string>("old")));
    start_with_double();
    ASSERT_TRUE(AccountStore(*database).update_state(account.id, std::nullopt, std::nullopt, std::nullopt,
                                                     std::optional<std::string>("stale failure")));
    emit(client(account.id), connection_update("connectionStateReady"));
    ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
        return e.name == "telegram-account-status" && e.payload["connectionState"] == "connected";
    }));
    EXPECT_EQ(row(account.id).last_error, std::nullopt);
    EXPECT_TRUE(notifier.shown().empty());
}

TEST_F(ServiceTest, the_watchdog_nudges_offline_and_initializing_accounts_every_period) {
    const auto initializing = add_account("Initializing");
    const auto online = add_account("Online");
    const auto limited = add_account("Rate limited");
    const auto waiting = add_account("Waiting for code");
    start_with_double();
    auto set = [&](std::int64_t id, const char* auth, const char* connection) {
        ASSERT_TRUE(AccountStore(*database).update_state(id, std::string(auth), std::string(connection), std::nullopt,
                                                         std::nullopt));
    };
    set(online.id, "ready", "connected");
    set(limited.id, "ready", "rate_limited");
    set(waiting.id, "wait_code", "connecting");
    world.call({{"op", "set_state"}, {"client_id", client(limited.id)}, {"auth", "Ready"},
                {"connection", "connectionStateReady"},
                {"user", {{"phone", "60111"}, {"user", {{"id", 31}, {"first_name", "Lim"}}}}}});

    const auto period = ServiceOptions{}.watchdog_period;
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + period));  // time has not moved since the start
    // Just short of the period nothing happens; advance() has returned once any wait that ended saw it.
    clock->advance(period - std::chrono::milliseconds(1));
    EXPECT_EQ(clock->waiters(), 1u);
    EXPECT_TRUE(world.control().requests().empty());
    clock->advance(std::chrono::milliseconds(1));
    // Back at its pause once the pass is done, for one more period from now.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + period));

    // The watchdog's own requests, told by their action from those of the client start-up it set off,
    // which go on meanwhile.
    std::map<int, std::vector<nlohmann::json>> sent;
    for (const auto& entry : world.control().requests()) {
        const auto action = entry["request"].value(nlohmann::json::json_pointer("/@extra/action"), std::string());
        if (action.starts_with("automatic_")) sent[entry["client_id"].get<int>()].push_back(entry["request"]);
    }
    const std::vector<nlohmann::json> nudge = {
        {{"@type", "setNetworkType"}, {"type", {{"@type", "networkTypeOther"}}}, {"@extra", {{"action", "automatic_reconnect"}}}},
        {{"@type", "getCurrentState"}, {"@extra", {{"action", "automatic_current_state"}}}},
    };
    // The nudge starts the initializing account's new client, which asks for its parameters at once; the
    // service's answers to that may come before, between or after the watchdog's own requests, which are
    // the ones marked as automatic.
    std::vector<nlohmann::json> automatic;
    for (const auto& request : sent[client(initializing.id)]) {
        if (request.value("@extra", nlohmann::json::object()).value("action", "").starts_with("automatic_")) {
            automatic.push_back(request);
        }
    }
    EXPECT_EQ(automatic, nudge);
    EXPECT_EQ(sent[client(limited.id)], nudge);
    EXPECT_FALSE(sent.contains(client(online.id)));
    EXPECT_FALSE(sent.contains(client(waiting.id)));

    // The current state the double answers lands like any update.
    ASSERT_TRUE(eventually([&] { return row(limited.id).connection_state == "connected"; }));
    // The nudge started the new client, which asked for its parameters and now waits for a phone number.
    ASSERT_TRUE(eventually([&] { return row(initializing.id).authorization_state == "wait_phone_number"; }));

    ASSERT_TRUE(AccountStore(*database).update_state(waiting.id, std::string("initializing"), std::nullopt,
                                                     std::nullopt, std::nullopt));
    clock->advance(period);
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + period));
    const auto again = world.control().requests("getCurrentState");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2]["client_id"], client(waiting.id));

    // Dropping the service wakes the watchdog from its pause at once, without any time passing.
    const auto now = clock->steady_now();
    service.reset();
    EXPECT_TRUE(eventually([&] { return clock->waiters() == 0; }));
    EXPECT_EQ(clock->steady_now(), now);
}

}  // namespace
}  // namespace qp::telegram
