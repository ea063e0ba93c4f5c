// What the automatic responders cost the Telegram receiver: 5,000 new messages, one in each of 5,000 chats,
// routed through the runtime beside the TDLib double, once with no agent and no rules (the baseline) and once
// with an approval-mode agent on the account (no burst wait) and 50 rules that match nothing, the fake
// provider answering at once. The receiver must only hand the work on, so its rate stays near the baseline's,
// and the waiting runs must not each take a thread.
// Each run prints the receiver's rate (updates routed per second, first emit to last "telegram-chat-update"),
// its peak thread count and, for the measured run, the time until all pending replies are filed.
// The last line is "ratio=<measured/baseline rate> threads_extra=<peak difference>".
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ai/agents.hpp"
#include "ai/ai_service.hpp"
#include "ai/ai_settings.hpp"
#include "ai/chat_settings.hpp"
#include "ai/telegram_incoming.hpp"
#include "auto_reply/incoming.hpp"
#include "telegram/incoming.hpp"
#include "double_world.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;

constexpr int kChats = 5'000;
constexpr int kRules = 50;
constexpr std::int64_t kFirstChat = 700'000;

// Counts the routed messages as the page would hear of them.
class RoutedCounter final : public platform::EventSink {
public:
    void emit(std::string_view event, const Json&) override {
        if (event != "telegram-chat-update") return;
        std::lock_guard lock(mutex_);
        ++count_;
        last_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }
    std::chrono::steady_clock::time_point wait_for(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(5), [&] { return count_ >= count; })) {
            give_up("the messages were not all routed");
        }
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::chrono::steady_clock::time_point last_;
};

int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Samples the process's threads until stopped.
class PeakThreads {
public:
    PeakThreads() : sampler_([this] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    int finish() {
        stop_ = true;
        sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

std::int64_t pending_rows(const db::Database& database) {
    auto connection = must(database.connect(), "connect");
    return must(connection.query_int("SELECT COUNT(*) FROM ai_pending_replies"), "count");
}

struct Figures {
    double rate = 0;
    int peak = 0;
};

Figures route_burst(bench::DoubleWorld& world, RoutedCounter& routed, std::int32_t client, std::int64_t first_id,
                    bool wait_for_pending) {
    routed.reset();
    PeakThreads peak;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChats; ++i) {
        const auto chat = kFirstChat + i;
        Json message = {{"@type", "message"},
                        {"id", first_id + i},
                        {"chat_id", chat},
                        {"date", static_cast<std::int64_t>(std::time(nullptr))},
                        {"is_outgoing", false},
                        {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", chat}}},
                        {"content", {{"@type", "messageText"},
                                     {"text", {{"@type", "formattedText"}, {"text", "hello there"}, {"entities", Json::array()}}}}}};
        world.control->call({{"op", "emit"}, {"client_id", client}, {"update", {{"@type", "updateNewMessage"}, {"message", message}}}});
    }
    const auto last = routed.wait_for(kChats);
    Figures figures;
    figures.rate = kChats / std::chrono::duration<double>(last - start).count();
    if (wait_for_pending) {
        // A run that failed (its warning line says why) files nothing, so the wait ends when the count holds.
        auto filed = pending_rows(*world.database);
        auto last_change = std::chrono::steady_clock::now();
        auto filed_at = last_change;
        while (filed < kChats && std::chrono::steady_clock::now() - last_change < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto now_filed = pending_rows(*world.database);
            if (now_filed != filed) {
                filed = now_filed;
                last_change = filed_at = std::chrono::steady_clock::now();
            }
        }
        std::printf("  %lld of %d pending replies filed, the last %.2f s after the first emit\n",
                    static_cast<long long>(filed), kChats, std::chrono::duration<double>(filed_at - start).count());
    } else {
        // The baseline's responders find nothing to do; give their queue time to drain before sampling ends.
        while (telegram::running_incoming_tasks() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    figures.peak = peak.finish();
    std::printf("  %.0f updates routed per second, peak %d threads\n", figures.rate, figures.peak);
    return figures;
}

}  // namespace

int main() {
    bench::DoubleWorld world;
    const auto fake_dir = bench::open_world(world, "incoming_burst", "incoming-burst");
    const auto account = bench::add_account(world, "u-burst", "Burst");

    fake_ai::FakeAiProvider provider;
    RoutedCounter routed;
    world.shell.data_directory = world.root;
    world.shell.events = &routed;
    const auto update = update::UpdateRuntime::create();
    auto ai = must(ai::AiService::initialize(world.shell, *world.database, *world.logger, update), "AI service");
    telegram::ServiceOptions options;
    options.executable_path = fake_dir / "quillposter";
    options.incoming_handlers = {ai::telegram_incoming_handler(ai, *world.logger),
                                 auto_reply::incoming_handler(*world.logger, &world.shell)};
    world.telegram.emplace(
        telegram::TelegramService::initialize(world.shell, *world.database, *world.logger, world.root, options));
    if (!world.telegram->runtime_status().available) give_up("the TDLib double is not built (build/fake-tdlib)");
    world.control = std::make_unique<fake_tdlib::Control>(bench::socket_of(world.root).string());
    bench::make_ready(world, account, Json{{"id", 42}, {"first_name", "Shop"}});
    const auto client = world.telegram->client_id(account);
    if (!client) give_up("no client");
    // Only messages that arrive on a working connection are handed to the responders.
    world.control->call({{"op", "connection"}, {"client_id", *client}, {"state", "connectionStateReady"}});
    for (int i = 0; i < kChats; ++i) {
        const auto chat = kFirstChat + i;
        world.control->call({{"op", "add_chat"},
                             {"owners", Json::array({42})},
                             {"chat", {{"@type", "chat"}, {"id", chat}, {"title", "Chat"},
                                       {"type", {{"@type", "chatTypePrivate"}, {"user_id", chat}}}}}});
    }
    // Let the start-up's own threads settle before the baseline's figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("baseline: no agent, no rules\n");
    const auto baseline = route_burst(world, routed, *client, 1, false);

    must(secrets::set(secrets::kAiService, "provider-openai", "sk-bench"), "key");
    {
        auto connection = must(world.database->connect(), "connect");
        must(connection.exec("UPDATE ai_providers SET custom_api_url='" + provider.base() + "', retry_count=0"), "provider");
        must(connection.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(kRules) +
                             ") INSERT INTO auto_reply_rules (name, account_id, trigger_type, trigger_text, "
                             "reply_message, chat_types) SELECT 'Rule ' || i, " + std::to_string(account) +
                             ", 'exact', 'Never sent ' || i, 'Reply ' || i, '[\"private\"]' FROM n"),
             "rules");
    }
    ai::AiSettings settings;
    settings.master_enabled = true;
    must(ai.save_settings(settings), "settings");
    ai::AiAgentInput input;
    input.name = "Bench";
    input.provider = "openai";
    input.system_prompt = "Answer briefly.";
    input.default_language = "auto";
    input.reply_style = "friendly";
    input.mode = "approval";
    input.grouping_seconds = 0;
    const auto agent = must(ai::save_agent(*world.database, std::nullopt, input), "agent");
    must(ai::save_account_setting(*world.database, ai::AiAccountSetting{account, agent.id, true, std::nullopt}),
         "account setting");

    std::printf("measured: an approval-mode agent and %d rules that match nothing\n", kRules);
    const auto measured = route_burst(world, routed, *client, 1'000'000, true);

    ai.shut_down();
    (void)world.telegram->shut_down(std::chrono::milliseconds(2500));
    std::error_code ignored;
    std::filesystem::remove_all(world.root, ignored);
    std::printf("ratio=%.2f threads_extra=%d\n", measured.rate / baseline.rate, measured.peak - baseline.peak);
    std::fflush(stdout);
    std::_Exit(0);
}
