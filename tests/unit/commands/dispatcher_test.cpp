/*
 * Checks the path of a command from its name to its answer. A name is looked up in the
 * application's table and among the registered handlers, its mode picks the executor's queue, the
 * arguments are decoded, and the handler's result or failure goes to the callback. Some tests use
 * a separate dispatcher, the probe, to register handlers of their own under real command names;
 * where timing matters, a recording executor holds the jobs back. The others use the fixture's
 * dispatcher, with the application's own handlers.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "platform/thread_name.hpp"
#include "unit/commands/shell_fixture.hpp"

namespace qp::commands {
namespace {

TEST(CommandTable, holds_every_command_with_its_mode) {
    // Written out as a number, so adding or removing a command fails here until the figure is
    // changed on purpose.
    EXPECT_EQ(command_count(), 193u);
    struct Case {
        const char* name;
        std::optional<Mode> mode;
    };
    const Case cases[] = {
        {"bootstrap_app", Mode::UiThread},         {"send_chat_text", Mode::BlockingPool},
        {"check_for_updates", Mode::Async},        {"delete_ai_knowledge", Mode::UiThread},
        {"list_audit_events", Mode::BlockingPool}, {"test_telegram_bot_token", Mode::Async},
        {"Bootstrap_app", std::nullopt},           {"bootstrap_app ", std::nullopt},
        {"no_such_command", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(command_mode(c.name), c.mode) << c.name;
    // Only UI-thread commands that read the store alone run beside each other.
    for (const char* name : {"get_update_status", "list_campaigns", "list_chat_workspace_tabs"}) EXPECT_TRUE(command_reads_store_only(name)) << name;
    // The name is no guide: list_contacts sounds like a read and is still refused. A name outside
    // the table answers false and is not an error.
    for (const char* name : {"save_chat_workspace_tab", "bootstrap_app", "telegram_runtime_status", "list_contacts", "no_such_command"}) {
        EXPECT_FALSE(command_reads_store_only(name)) << name;
    }
}

// Keeps the jobs it is handed, with the place each was meant for, until the test runs them.
class RecordingExecutor final : public Executor {
public:
    void post_serial(std::function<void()> job) override { jobs.emplace_back("serial", std::move(job)); }
    // ManualExecutor in the deferred tests does without this override, so the base class has a
    // body for it. Recording it apart is what shows that a read was recognised.
    void post_serial_read(std::function<void()> job) override { jobs.emplace_back("serial read", std::move(job)); }
    void post_async(std::function<void()> job) override { jobs.emplace_back("async", std::move(job)); }
    void post_blocking(std::function<void()> job) override { jobs.emplace_back("blocking", std::move(job)); }
    std::vector<std::pair<std::string, std::function<void()>>> jobs;
};

using DispatcherTest = test::ShellFixture;

TEST_F(DispatcherTest, each_mode_is_handed_to_its_place_in_the_executor_and_runs_only_there) {
    RecordingExecutor executor;
    Dispatcher probe(executor, setup_.state);
    // Answers with the command's own name, so the list of answers shows which handler ran and in
    // what order.
    auto echo = [](const state::AppState&, const Args& args) -> Result<Json> { return Json(args.command()); };
    probe.add("bootstrap_app", Mode::UiThread, echo);
    probe.add("list_audit_events", Mode::BlockingPool, echo);
    probe.add("check_for_updates", Mode::Async, echo);
    // A UI-thread command that only reads the store keeps the serial order, by the way for reads.
    probe.add("get_update_status", Mode::UiThread, echo);
    std::vector<Result<Json>> answers;
    for (const char* name : {"list_audit_events", "bootstrap_app", "check_for_updates", "get_update_status"}) {
        EXPECT_TRUE(probe.dispatch(name, "{}", [&answers](Result<Json> answer) { answers.push_back(std::move(answer)); }));
    }
    // An unregistered command is refused by the return value alone: its callback stays silent and
    // no job is queued, so the count below is four and not five.
    EXPECT_FALSE(probe.dispatch("delete_ai_knowledge", "{}", [](Result<Json>) { ADD_FAILURE() << "not registered here"; }));
    ASSERT_EQ(executor.jobs.size(), 4u);
    EXPECT_EQ(executor.jobs[0].first, "blocking");
    EXPECT_EQ(executor.jobs[1].first, "serial");
    EXPECT_EQ(executor.jobs[2].first, "async");
    EXPECT_EQ(executor.jobs[3].first, "serial read");
    EXPECT_TRUE(answers.empty()) << "nothing runs before the executor runs it";
    // Run in the order they were dispatched, which is why the answers are expected in that order
    // and not in the order of registration.
    for (auto& [place, job] : executor.jobs) job();
    EXPECT_EQ(answers, (std::vector<Result<Json>>{Json("list_audit_events"), Json("bootstrap_app"), Json("check_for_updates"),
                                                  Json("get_update_status")}));
}

TEST_F(DispatcherTest, names_match_only_whole_and_case_sensitively) {
    for (const std::string name : {"Bootstrap_app", "BOOTSTRAP_APP", "bootstrap_app ", " bootstrap_app", "bootstrap",
                                   "short", "", "bootstrap_app_bootstrap_app_boots", "list_campaigns_x"}) {
        EXPECT_FALSE(dispatcher_->has(name)) << name;
        auto answer = call(name);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Command " + name + " not found");
    }
    EXPECT_TRUE(dispatcher_->has("bootstrap_app"));
}

TEST_F(DispatcherTest, commands_that_are_not_built_are_not_found) {
    // A command of the table whose module has not registered it answers exactly like an unknown one. The
    // probe registers nothing, so the case holds however many modules the application builds.
    Dispatcher probe(executor_, setup_.state);
    EXPECT_FALSE(probe.has("run_bot_broadcast"));
    EXPECT_FALSE(probe.dispatch("run_bot_broadcast", R"({"id":1})", [](Result<Json>) { ADD_FAILURE() << "answered"; }));
    EXPECT_EQ(not_found_text("run_bot_broadcast"), "Command run_bot_broadcast not found");
}

// Uses a stored row as witness: the handler would delete it, so a count that stays at 1 after both
// bad calls shows that the body never ran.
TEST_F(DispatcherTest, a_failed_decoding_runs_no_body) {
    exec("INSERT INTO ai_agents (name, provider, model, system_prompt) VALUES ('agent', 'openai', 'gpt-5', 'p')");
    exec("INSERT INTO ai_agent_knowledge (agent_id, title, content) VALUES (1, 't', 'c')");
    EXPECT_EQ(call("delete_ai_knowledge", "{}").error(),
              "invalid args `id` for command `delete_ai_knowledge`: command delete_ai_knowledge missing required key id");
    EXPECT_EQ(call("delete_ai_knowledge", R"({"id":"1"})").error(),
              "invalid args `id` for command `delete_ai_knowledge`: invalid type: string \"1\", expected i64");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_agent_knowledge"), 1);
    // The key "other" is unknown to the command and is passed over, while the well-formed id lets
    // the delete go through.
    EXPECT_EQ(call("delete_ai_knowledge", R"({"id":1,"other":true})")->dump(), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_agent_knowledge"), 0);
}

TEST_F(DispatcherTest, each_mode_runs_on_its_own_threads) {
    // A separate dispatcher whose handlers report the thread they ran on.
    Dispatcher probe(executor_, setup_.state);
    auto report = [](const state::AppState&, const Args&) -> Result<Json> { return platform::current_thread_name(); };
    probe.add("bootstrap_app", Mode::UiThread, report);
    probe.add("list_audit_events", Mode::BlockingPool, report);
    probe.add("check_for_updates", Mode::Async, report);
    // Waits for the answer before it returns, so the callback can refer to the promise on this
    // stack.
    auto run = [&probe](const std::string& name) {
        std::promise<Result<Json>> answer;
        probe.dispatch(name, "{}", [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
        return answer.get_future().get()->get<std::string>();
    };
    // The serial commands share one thread, so its name is compared whole. The other two places
    // are matched by prefix, leaving room for what follows it in a thread's name.
    EXPECT_EQ(run("bootstrap_app"), "quillposter-commands");
    EXPECT_TRUE(run("list_audit_events").starts_with("quillposter-blocking-"));
    EXPECT_TRUE(run("check_for_updates").starts_with("quillposter-async"));
}

// Dispatches 50 numbered calls without waiting in between. The plain vector order has no lock: it
// depends on the very rule under test, that one handler ends before the next begins.
TEST_F(DispatcherTest, ui_thread_commands_run_one_at_a_time_in_arrival_order) {
    Dispatcher probe(executor_, setup_.state);
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    probe.add("bootstrap_app", Mode::UiThread, [&](const state::AppState&, const Args& args) -> Result<Json> {
        // fetch_add returns the value before the addition: 0 when the handler is alone, 1 or more
        // when another is still inside.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(static_cast<int>(*args.i64("n")));
        running.fetch_sub(1);
        return Json(nullptr);
    });
    std::vector<std::future<void>> done;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    for (int i = 0; i < 50; ++i) {
        // A promise cannot be copied but a std::function must be copyable, so the callback holds
        // it through a shared pointer.
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        probe.dispatch("bootstrap_app", R"({"n":)" + std::to_string(i) + "}", [promise](Result<Json>) { promise->set_value(); });
    }
    // All calls must have answered before order is read on this thread.
    for (auto& f : done) f.wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// The answer is built from the code given at registration, a colon and the exception's text:
// "CHAT_SEND_FAILED" and "worker died" give "CHAT_SEND_FAILED:worker died".
TEST_F(DispatcherTest, a_body_that_ends_abnormally_answers_its_failure_code) {
    Dispatcher probe(executor_, setup_.state);
    probe.add("send_chat_text", Mode::BlockingPool,
              [](const state::AppState&, const Args&) -> Result<Json> { throw std::runtime_error("worker died"); },
              "CHAT_SEND_FAILED");
    std::promise<Result<Json>> answer;
    probe.dispatch("send_chat_text", "{}", [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
    EXPECT_EQ(answer.get_future().get().error(), "CHAT_SEND_FAILED:worker died");
}

TEST_F(DispatcherTest, blocking_commands_called_together_both_answer) {
    Dispatcher probe(executor_, setup_.state);
    // Each call waits for the other to have started: only concurrent execution lets both finish.
    std::atomic<int> started{0};
    // The first handler raises started to 1 and spins until the second makes it 2. If the pool ran
    // them one after another, the first would never end and the test would hang instead of
    // reporting a failure.
    probe.add("list_audit_events", Mode::BlockingPool, [&](const state::AppState&, const Args&) -> Result<Json> {
        started.fetch_add(1);
        while (started.load() < 2) std::this_thread::yield();
        return Json(nullptr);
    });
    std::promise<void> first, second;
    probe.dispatch("list_audit_events", "{}", [&](Result<Json> r) { first.set_value(); });
    probe.dispatch("list_audit_events", "{}", [&](Result<Json> r) { second.set_value(); });
    first.get_future().wait();
    second.get_future().wait();
    EXPECT_EQ(started.load(), 2);
}

using DispatcherDeathTest = test::ShellFixture;

TEST_F(DispatcherDeathTest, registering_outside_the_table_is_a_programming_error) {
    // The threadsafe style starts the test program afresh for each death check instead of going on
    // from a bare fork, which is unreliable while the fixture's threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto nothing = [](const state::AppState&, const Args&) -> Result<Json> { return Json(nullptr); };
    EXPECT_DEATH(dispatcher_->add("made_up_command", Mode::UiThread, nothing), "not a command of the application");
    // Each statement breaks one rule: a name outside the table, then a known name with a mode
    // other than its BlockingPool, then the right mode for a name the fixture has already
    // registered. They run in child processes, so the dispatcher here stays unchanged.
    EXPECT_DEATH(dispatcher_->add("list_audit_events", Mode::UiThread, nothing), "another mode");
    EXPECT_DEATH(dispatcher_->add("bootstrap_app", Mode::UiThread, nothing), "registered twice");
}

}  // namespace
}  // namespace qp::commands
