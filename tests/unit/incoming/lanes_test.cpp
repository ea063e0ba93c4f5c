// The automatic responders of two accounts on the runtime over the TDLib double, with real rules, the AI
// pipeline answering through the fake provider, and the manual clock behind every Telegram wait: each
// account's replies go one after another on its own lane, and one account's stall holds up no other.
#include <gtest/gtest.h>

#include <future>

#include "ai/agents.hpp"
#include "ai/ai_settings.hpp"
#include "ai/chat_settings.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"
#include "telegram/account_lanes.hpp"
#include "telegram/incoming.hpp"
#include "unit/delivery/delivery_fixture.hpp"

namespace qp::telegram {
namespace {

using namespace std::chrono_literals;
using test::DeliveryTest;

// Account B's chats; account A answers in the fixture's customer chat.
constexpr std::int64_t kFirstOtherChat = 6001;
constexpr int kOtherMessages = 8;

class LanesTest : public DeliveryTest {
protected:
    // Accounts A (`account`, the fixture's) and B (`other`), both signed in and online; a rule on each that
    // answers "price"; on A an automatic AI agent whose provider is the fake.
    void start_two_accounts() {
        other = add_account("Other desk");
        auto seeded = ai::AiService::initialize(shell, *database, *logger, update);
        ASSERT_TRUE(seeded) << seeded.error();
        ai = std::make_shared<const ai::AiService>(*seeded);
        start_online();
        world.call({{"op", "set_state"},
                    {"client_id", client(other.id)},
                    {"auth", "Ready"},
                    {"connection", "connectionStateReady"},
                    {"user", {{"user", {{"id", 2}, {"first_name", "Other"}}}}}});
        ASSERT_TRUE(AccountStore(*database).update_state(other.id, std::string("ready"), std::string("connected"),
                                                         std::nullopt, std::nullopt));
        for (int i = 0; i < kOtherMessages; ++i) {
            const auto chat = kFirstOtherChat + i;
            add_chat({{"@type", "chat"}, {"id", chat}, {"title", "Buyer"},
                      {"type", {{"@type", "chatTypePrivate"}, {"user_id", chat}}}});
        }
        // The connection reports are handled before the messages' threshold is set below them.
        settle(client(account.id));
        settle(client(other.id));
        for (const auto id : {account.id, other.id}) {
            std::lock_guard lock(state_of(*service)->connected_since.mutex);
            state_of(*service)->connected_since.map[id] = 0;
        }

        sql("INSERT INTO auto_reply_rules (name, account_id, trigger_type, trigger_text, reply_message, chat_types, "
            "cooldown_seconds) VALUES ('A', " + std::to_string(account.id) + ", 'exact', 'price', 'Ten ringgit', "
            "'[\"private\"]', 0), ('B', " + std::to_string(other.id) + ", 'exact', 'price', 'Nine ringgit', "
            "'[\"private\"]', 0)");
        ASSERT_TRUE(secrets::set(secrets::kAiService, "provider-openai", "sk-test"));
        sql("UPDATE ai_providers SET custom_api_url='" + provider.base() + "', retry_count=0");
        ai::AiSettings settings;
        settings.master_enabled = true;
        ASSERT_TRUE(ai::save_settings(*database, settings));
        ai::AiAgentInput agent;
        agent.name = "Desk";
        agent.provider = "openai";
        agent.system_prompt = "Answer briefly.";
        agent.default_language = "auto";
        agent.reply_style = "friendly";
        agent.mode = "automatic";
        agent.cooldown_seconds = 0;
        agent.grouping_seconds = 0;
        const auto saved = ai::save_agent(*database, std::nullopt, agent);
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_TRUE(ai::save_account_setting(*database, ai::AiAccountSetting{account.id, saved->id, true, std::nullopt}));
    }

    void receive(std::int64_t account_id, std::int64_t message_id, std::int64_t chat) {
        emit(client(account_id),
             Json{{"@type", "updateNewMessage"},
                  {"message",
                   {{"@type", "message"},
                    {"id", message_id},
                    {"chat_id", chat},
                    {"is_outgoing", false},
                    {"date", 100},
                    {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", chat}}},
                    {"content", {{"@type", "messageText"}, {"text", test::formatted("price")}}}}}});
    }

    // The texts of the sendMessage requests that reached the double from one account's client.
    std::vector<std::string> sent_texts(std::int64_t account_id) {
        const auto id = client(account_id);
        std::vector<std::string> texts;
        for (const auto& entry : world.control().requests("sendMessage")) {
            if (entry["client_id"] != id) continue;
            texts.push_back(entry["request"]["input_message_content"]["text"]["text"].get<std::string>());
        }
        return texts;
    }

    std::vector<std::string> outcomes(std::int64_t account_id) {
        std::vector<std::string> found;
        auto connection = database->connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return found;
        auto statement = connection->prepare("SELECT outcome FROM auto_reply_activity WHERE account_id=?1 ORDER BY id");
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return found;
        statement->bind(1, account_id);
        while (statement->step().value_or(false)) found.push_back(statement->text(0));
        return found;
    }

    std::int64_t count(const std::string& query) {
        auto connection = database->connect();
        if (!connection) return -1;
        return connection->query_int(query).value_or(-1);
    }

    fake_ai::FakeAiProvider provider;
    TelegramAccount other;
};

TEST_F(LanesTest, a_stalled_account_holds_up_neither_the_rule_nor_the_ai_reply_of_another) {
    ASSERT_NO_FATAL_FAILURE(start_two_accounts());
    // B's first three sends get no answer from Telegram: each waits out the 20-second request time-out.
    world.call({{"op", "inject"}, {"method", "sendMessage"}, {"client_id", client(other.id)}, {"action", "hold"},
                {"count", 3}});
    for (int i = 0; i < kOtherMessages; ++i) receive(other.id, 100 + i, kFirstOtherChat + i);
    settle(client(other.id));
    ASSERT_TRUE(test::eventually([&] { return sent_texts(other.id).size() == 1; }));

    // A's message gets its rule reply and its AI reply while simulated time stands still.
    receive(account.id, 200, kChat);
    ASSERT_TRUE(test::eventually([&] {
        return outcomes(account.id) == std::vector<std::string>{"replied"} &&
               count("SELECT COUNT(*) FROM ai_reply_history WHERE status='sent'") == 1;
    }));
    auto texts = sent_texts(account.id);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Ten ringgit", "fake reply"}));
    // B's lane is still on its first send: its replies go one after another.
    EXPECT_EQ(sent_texts(other.id).size(), 1u);
    EXPECT_TRUE(outcomes(other.id).empty());

    // Sixty simulated seconds: each held send times out in turn and only then is the next one sent; the
    // sends after the third are answered at once.
    for (std::size_t held = 1; held <= 3; ++held) {
        ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + 20s));
        clock->advance(20s);
        if (held < 3) {
            ASSERT_TRUE(test::eventually([&] { return sent_texts(other.id).size() == held + 1; })) << held;
        }
    }
    ASSERT_TRUE(test::eventually([&] { return outcomes(other.id).size() == kOtherMessages; }));
    EXPECT_EQ(sent_texts(other.id).size(), std::size_t{kOtherMessages});
    const auto b = outcomes(other.id);
    EXPECT_EQ(std::count(b.begin(), b.end(), "failed"), 3);
    EXPECT_EQ(std::count(b.begin(), b.end(), "replied"), kOtherMessages - 3);
    ASSERT_TRUE(test::eventually([] { return running_incoming_tasks() == 0; }));
}

TEST_F(LanesTest, a_full_lane_drops_and_logs_only_its_own_accounts_hand_offs) {
    ASSERT_NO_FATAL_FAILURE(start_two_accounts());
    // B's lane is held by a job of the test and filled to its bound behind it with jobs that would hold it too.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_TRUE(service->post_automation(other.id, [&started, gate] {
        started.set_value();
        gate.wait();
    }));
    started.get_future().wait();
    for (std::size_t i = 0; i < kAutomationQueueLimit; ++i) {
        ASSERT_TRUE(service->post_automation(other.id, [gate] { gate.wait(); })) << i;
    }
    EXPECT_FALSE(service->post_automation(other.id, [gate] { gate.wait(); }));

    // Both responders' hand-offs of B's message are dropped and logged; A's go on.
    receive(other.id, 100, kFirstOtherChat);
    receive(account.id, 200, kChat);
    settle(client(other.id));
    settle(client(account.id));
    ASSERT_TRUE(test::eventually([&] { return outcomes(account.id) == std::vector<std::string>{"replied"}; }));
    const auto log = log_text();
    std::size_t dropped = 0;
    for (auto at = log.find("incoming_handoff_dropped"); at != std::string::npos;
         at = log.find("incoming_handoff_dropped", at + 1)) {
        ++dropped;
    }
    EXPECT_EQ(dropped, 2u);
    EXPECT_NE(log.find("An incoming message was not handed to an automatic responder: too many are waiting"),
              std::string::npos);

    release.set_value();
    ASSERT_TRUE(test::eventually([] { return running_incoming_tasks() == 0; }));
    EXPECT_TRUE(outcomes(other.id).empty());
    EXPECT_TRUE(sent_texts(other.id).empty());
}

// The lanes on their own.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class Record {
public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(what));
    }
    std::vector<std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> items_;
};

TEST(AccountLanes, each_account_runs_its_jobs_in_order_and_is_bounded_apart_from_the_others) {
    AccountLanes lanes("qp-test-lane", 2, 10s);
    Gate gate;
    Record record;
    // Account 1's first job holds its lane; two more fit behind it, a third does not.
    ASSERT_TRUE(lanes.post(1, [&] {
        record.add("1a");
        gate.wait();
    }));
    ASSERT_TRUE(test::eventually([&] { return record.items().size() == 1; }));
    ASSERT_TRUE(lanes.post(1, [&] { record.add("1b"); }));
    ASSERT_TRUE(lanes.post(1, [&] { record.add("1c"); }));
    EXPECT_FALSE(lanes.post(1, [&] { record.add("1d"); }));
    // Account 2 runs meanwhile, on a lane of its own.
    ASSERT_TRUE(lanes.post(2, [&] { record.add("2a"); }));
    ASSERT_TRUE(test::eventually([&] { return record.items().size() == 2; }));
    EXPECT_EQ(record.items(), (std::vector<std::string>{"1a", "2a"}));
    EXPECT_EQ(lanes.threads(), 2u);
    gate.open();
    ASSERT_TRUE(test::eventually([&] { return record.items().size() == 4; }));
    EXPECT_EQ(record.items(), (std::vector<std::string>{"1a", "2a", "1b", "1c"}));
}

TEST(AccountLanes, an_idle_lane_lets_its_thread_go_and_a_stop_drops_what_waits) {
    AccountLanes lanes("qp-test-lane", 10, 0ms);
    Record record;
    ASSERT_TRUE(lanes.post(1, [&] { record.add("first"); }));
    ASSERT_TRUE(test::eventually([&] { return lanes.threads() == 0; }));
    EXPECT_EQ(record.items(), (std::vector<std::string>{"first"}));
    // A lane whose thread has gone starts one again for new work.
    Gate gate;
    ASSERT_TRUE(lanes.post(1, [&] {
        record.add("second");
        gate.wait();
    }));
    ASSERT_TRUE(test::eventually([&] { return record.items().size() == 2; }));
    auto held = std::make_shared<int>(0);
    ASSERT_TRUE(lanes.post(1, [&record, held] { record.add("never"); }));
    EXPECT_EQ(held.use_count(), 2);
    lanes.stop();
    // The waiting job is gone, with whatever it held; nothing more is taken.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(lanes.post(2, [&] { record.add("late"); }));
    gate.open();
    ASSERT_TRUE(test::eventually([&] { return lanes.threads() == 0; }));
    EXPECT_EQ(record.items(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace qp::telegram
