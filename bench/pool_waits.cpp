// The blocking pool while sends wait for Telegram's verdict. Through the real dispatcher and the
// application's runtime over the TDLib double: the latency of get_chat_history while 32 send_chat_text wait
// for verdicts the double withholds, against its latency at rest in the same run (the median of many calls
// each). Then the hand check of 16 sends: how soon all 16 reach the double, how soon the history of
// another chat answers meanwhile, and that each send answers once after the verdicts come.
// The last line is "wait_ratio=R" (goal at most 2).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "double_world.hpp"
#include "state/app_state.hpp"

namespace {

using namespace qp;
namespace fs = std::filesystem;

constexpr int kWaitingSends = 32;
constexpr int kHandCheckSends = 16;
constexpr int kCalls = 40;
// This id lies outside the send targets, which run from 1000 to 1031, so the timed reads never
// touch a chat that has a send pending.
constexpr std::int64_t kReadChat = 77;
constexpr std::int64_t kFirstTarget = 1000;

using bench::give_up;
using bench::must;
using bench::seconds_of;

// The optionals stay empty until start() fills them, because each is built from what comes before
// it: the executor from the runtime, the dispatcher from the executor and the state that setup
// produces. Keep the declaration order, since members are destroyed in reverse and the dispatcher
// must go before what it uses.
struct App {
    bench::DoubleWorld world;
    app::Runtime runtime;
    std::optional<app::SetupOutput> setup;
    std::optional<app::RuntimeExecutor> executor;
    std::optional<commands::Dispatcher> dispatcher;
    std::int64_t account = 0;
};

// Turns the dispatcher's callback into a blocking call: the callback fulfils a promise and this
// thread waits on its future. The callback holds the promise by reference, so this function must
// not return before the answer has come.
Result<Json> call(App& app, const std::string& name, const Json& args) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    if (!app.dispatcher->dispatch(name, args.dump(), [&answer](Result<Json> result) { answer.set_value(std::move(result)); })) {
        give_up("no command " + name);
    }
    // The limit turns a starved pool into a failure that names the command, where a plain get()
    // would hang the benchmark.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) give_up(name + " never answered");
    return future.get();
}

// Builds the world, then the application over it, then the chats. The order matters: the shell's
// data directory and event sink are set before run_setup receives the shell, and the dispatcher
// needs the state that setup returns.
void start(App& app) {
    const auto fake = bench::open_world(app.world, "pool_waits", "pool");
    app.account = bench::add_account(app.world, "00000000-0000-4000-8000-000000000001", "Desk A");
    app.world.shell.data_directory = app.world.root;
    app.world.shell.events = &app.world.events;
    app::SetupOptions options;
    options.telegram.emplace();
    options.telegram->executable_path = fake / "quillposter";
    auto setup = app::run_setup(app.world.shell, app.runtime, {"bench"}, std::move(options));
    if (!setup) give_up("setup: " + setup.error());
    app.setup.emplace(std::move(*setup));
    app.world.telegram.emplace(app.setup->state->telegram);
    if (!app.world.telegram->runtime_status().available) give_up("the TDLib double is not built (build/fake-tdlib)");
    app.world.control = std::make_unique<fake_tdlib::Control>(bench::socket_of(app.world.root).string());
    bench::make_ready(app.world, app.account, {{"id", 501}, {"first_name", "Desk"}});
    app.executor.emplace(app.runtime);
    app.dispatcher.emplace(*app.executor, app.setup->state);
    app::register_all_commands(*app.dispatcher);

    auto& control = *app.world.control;
    auto add_chat = [&](std::int64_t id, const std::string& title) {
        control.call({{"op", "add_chat"},
                      {"chat", {{"@type", "chat"}, {"id", id}, {"title", title},
                                {"type", {{"@type", "chatTypePrivate"}, {"user_id", id}}}}}});
    };
    // The chat read by every timed call gets 200 messages from one sender, so a page of 20 is
    // always full.
    add_chat(kReadChat, "Reader");
    control.call({{"op", "add_user"}, {"user", {{"user", {{"id", 700}, {"first_name", "Ann"}}}}}});
    control.call({{"op", "fill_history"}, {"chat_id", kReadChat}, {"count", 200}, {"sender_user_ids", {700}}});
    // Each send gets a chat of its own, which lets the answers be told apart by chat id alone.
    for (int k = 0; k < kWaitingSends; ++k) add_chat(kFirstTarget + k, "Customer " + std::to_string(k));
}

// Times one page of history from dispatch to answer. The error check stands outside the timed
// lambda, and the initial failure is only a placeholder that the call overwrites.
double history_seconds(App& app) {
    Result<Json> page = fail("");
    const double took = seconds_of([&] {
        page = call(app, "get_chat_history", {{"accountId", app.account}, {"chatId", std::to_string(kReadChat)}, {"limit", 20}});
    });
    if (!page) give_up("history: " + page.error());
    return took;
}

double median_history(App& app) {
    std::vector<double> times;
    for (int i = 0; i < kCalls; ++i) times.push_back(history_seconds(app));
    std::sort(times.begin(), times.end());
    // With 40 samples this picks index 20, the upper of the two middle values, without averaging
    // them.
    return times[times.size() / 2];
}

// Callers compare this with a count taken just before their batch, so requests from an earlier
// batch do not matter.
std::size_t sends_at_double(App& app) { return app.world.control->requests("sendMessage").size(); }

// Sends that answer later, each answer counted by chat.
struct Sends {
    // Guards both maps: the callbacks write them while the main thread polls total().
    std::mutex mutex;
    // Holds failed answers too; `failed` is a subset kept beside it, so an error still counts as
    // an answer.
    std::map<std::int64_t, int> answered;
    std::map<std::int64_t, int> failed;
    // Sums answers and not chats, so a duplicate raises it as well: 31 chats of which one answered
    // twice also give 32. That is why release_and_check looks at the map itself afterwards.
    int total() {
        std::lock_guard lock(mutex);
        int sum = 0;
        for (const auto& [chat, count] : answered) sum += count;
        return sum;
    }
};

// Returns without waiting for any answer. The callbacks keep a reference to `sends`, so the caller
// must hold it alive until all of them have run.
void send_all(App& app, Sends& sends, int count) {
    for (int k = 0; k < count; ++k) {
        const auto chat = kFirstTarget + k;
        app.dispatcher->dispatch("send_chat_text",
                                 Json{{"accountId", app.account}, {"chatId", std::to_string(chat)}, {"text", "Hello"}}.dump(),
                                 [&sends, chat](Result<Json> result) {
                                     // Both counters change under one lock, so a reader never sees
                                     // a failure whose answer is not yet counted.
                                     std::lock_guard lock(sends.mutex);
                                     ++sends.answered[chat];
                                     if (!result) ++sends.failed[chat];
                                 });
    }
}

// Polls until done or the deadline; the seconds it took, or a negative number when it never happened.
double seconds_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    // The condition is tested before the deadline, so one that already holds returns almost zero
    // and is never reported as late. The result is only as fine as the 1 ms sleep between polls.
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Releases the withheld verdicts and checks that every send answered once, without an error.
void release_and_check(App& app, Sends& sends, int count, const char* what) {
    app.world.control->call({{"op", "release_verdicts"}});
    // The comparison is "at least" because a duplicate answer can push the total past the count.
    if (seconds_until([&] { return sends.total() >= count; }) < 0) give_up(std::string(what) + ": sends never answered");
    // A second answer to the same send could arrive after the total is reached; this pause gives
    // it time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Held until the function returns. Do not call sends.total() below this line: it takes the
    // same non-recursive mutex and would deadlock.
    std::lock_guard lock(sends.mutex);
    // The map has one entry per chat, so its size is the number of distinct sends that answered,
    // whatever their counts.
    if (static_cast<int>(sends.answered.size()) != count) give_up(std::string(what) + ": a send went unanswered");
    for (const auto& [chat, answers] : sends.answered) {
        if (answers != 1) give_up(std::string(what) + ": a send answered more than once");
    }
    if (!sends.failed.empty()) give_up(std::string(what) + ": a send failed");
}

}  // namespace

int main() {
    App app;
    start(app);
    // Five calls are thrown away so that first-use costs do not weigh on the figure at rest, which
    // is the divisor of the final ratio.
    for (int i = 0; i < 5; ++i) (void)history_seconds(app);
    const double at_rest = median_history(app);

    // Must come before the sends: with this outcome the double takes them but gives no verdict,
    // which keeps them waiting.
    app.world.control->call({{"op", "send_outcome"}, {"outcome", "none"}});
    Sends waiting;
    const auto before = sends_at_double(app);
    send_all(app, waiting, kWaitingSends);
    // Measuring starts only once all 32 requests have arrived, so the reads compete with waiting
    // sends and not with sends still on their way.
    if (seconds_until([&] { return sends_at_double(app) >= before + kWaitingSends; }) < 0) give_up("the sends never reached the double");
    const double while_waiting = median_history(app);
    // Checked after the measurement: no answer by now means that all 32 sends were waiting during
    // every one of the 40 reads.
    if (waiting.total() != 0) give_up("a send answered before its verdict");
    release_and_check(app, waiting, kWaitingSends, "32 sends");

    // The hand check: 16 sends with the verdict withheld, then the history of another chat.
    app.world.control->call({{"op", "send_outcome"}, {"outcome", "none"}});
    Sends sixteen;
    const auto sent_before = sends_at_double(app);
    // Taken before the first dispatch, so since_start covers dispatching, the wait for the double
    // and the history call together, while history_meanwhile covers the last alone.
    const auto start = std::chrono::steady_clock::now();
    send_all(app, sixteen, kHandCheckSends);
    const double reached = seconds_until([&] { return sends_at_double(app) >= sent_before + kHandCheckSends; });
    if (reached < 0) give_up("the 16 sends never reached the double");
    const double history_meanwhile = history_seconds(app);
    const double since_start = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sixteen.total() != 0) give_up("a send answered before its verdict");
    release_and_check(app, sixteen, kHandCheckSends, "16 sends");

    std::printf("pool_waits: get_chat_history (20 of 200 messages) through the dispatcher, median of %d calls\n", kCalls);
    std::printf("  at rest:                               %.5f s\n", at_rest);
    std::printf("  while %d sends wait for verdicts:      %.5f s\n", kWaitingSends, while_waiting);
    std::printf("  blocking threads now:                  %zu\n", app.runtime.blocking_threads());
    std::printf("16 sends on account A, verdicts withheld:\n");
    std::printf("  all 16 at the double after:            %.5f s\n", reached);
    std::printf("  history of another chat answered in:   %.5f s (%.5f s after the first send; goal under 0.5)\n",
                history_meanwhile, since_start);
    std::printf("  each send answered once after release: yes\n");
    // For example, 0.00030 s while waiting against 0.00020 s at rest gives 1.500. A zero at rest
    // gives 0 and avoids the division.
    const double ratio = at_rest > 0 ? while_waiting / at_rest : 0.0;
    std::printf("wait_ratio=%.3f\n", ratio);

    // Teardown runs from the outside in: the dispatcher goes first so that no command can enter,
    // then the runtime stops, and only then are Telegram and the state behind them taken down.
    app.dispatcher.reset();
    app.runtime.stop();
    (void)app.setup->state->telegram.shut_down(std::chrono::milliseconds(2500));
    app.setup.reset();
    app.world.telegram.reset();
    // With an error code remove_all reports failure without throwing, so a leftover folder does
    // not spoil a finished measurement.
    std::error_code ignored;
    fs::remove_all(app.world.root, ignored);
    return 0;
}
