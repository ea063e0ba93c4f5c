// The dispatcher's form for commands that answer after their handler has returned.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/dispatcher.hpp"
#include "unit/commands/shell_fixture.hpp"

namespace qp::commands {
namespace {

// Keeps jobs from all three ways of posting in one list and runs none by itself. Handing a job out
// does not remove it, so the test decides when a handler runs and can still reach earlier jobs by
// position.
class ManualExecutor final : public Executor {
public:
    void post_serial(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void post_async(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void post_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    std::vector<std::function<void()>> jobs;
};

using DeferredTest = test::ShellFixture;

// Counts every answer of one invocation.
struct Answers {
    std::mutex mutex;
    std::vector<Result<Json>> received;
    // The callback holds a pointer to this object, so an Answers must outlive every invocation it
    // was given to. The mutex is there because an answer may come from another thread.
    Responder responder() {
        return [this](Result<Json> answer) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(answer));
        };
    }
};

TEST_F(DeferredTest, every_invocation_is_answered_exactly_once) {
    struct Case {
        const char* name;
        const char* body;
        std::function<void(Answer)> behaviour;
        Result<Json> expected;
    };
    // Declared ahead of cases, whose "keeps its answer" handler stores into it by reference.
    std::vector<Answer> kept;
    std::vector<Case> cases = {
        {"answers at once", "{}", [](Answer answer) { answer(Json("done")); }, Json("done")},
        {"answers twice: the first wins", "{}",
         [](Answer answer) {
             answer(Json("first"));
             answer(Json("second"));
         },
         Json("first")},
        {"drops its answer unanswered", "{}", [](Answer) {}, fail("GAVE_UP")},
        {"throws", "{}", [](Answer) -> void { throw std::runtime_error("broken"); }, fail("GAVE_UP:broken")},
        {"keeps its answer for later", "{}", [&kept](Answer answer) { kept.push_back(answer); }, Json("later")},
        {"answers, then throws", "{}",
         [](Answer answer) {
             answer(Json("kept"));
             throw std::runtime_error("late");
         },
         Json("kept")},
        {"bad arguments", "{\"a\":", [](Answer) { ADD_FAILURE() << "the handler must not run"; },
         fail("invalid args for command `test_ai_provider`")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        Dispatcher probe(executor, setup_.state);
        probe.add_deferred(
            "test_ai_provider", Mode::Async,
            [&c](const state::AppState&, const Args&, Answer answer) { c.behaviour(std::move(answer)); }, "GAVE_UP");
        Answers answers;
        ASSERT_TRUE(probe.dispatch("test_ai_provider", c.body, answers.responder()));
        // One job is queued in every case, unreadable arguments included.
        ASSERT_EQ(executor.jobs.size(), 1u);
        executor.jobs.front()();
        // Only the case that keeps its answer has anything here, and it is answered after its
        // handler has returned. Clearing drops the copies while this round's answers object is
        // still alive.
        for (auto& answer : kept) answer(Json("later"));
        kept.clear();
        ASSERT_EQ(answers.received.size(), 1u);
        if (c.expected) {
            EXPECT_EQ(answers.received.front(), c.expected);
        } else {
            ASSERT_FALSE(answers.received.front());
            // A parse failure's detail is the reader's; the rest is compared whole.
            EXPECT_TRUE(answers.received.front().error().starts_with(c.expected.error()))
                << answers.received.front().error();
        }
    }
}

TEST_F(DeferredTest, an_answer_kept_by_unfinished_work_answers_when_that_work_is_dropped) {
    ManualExecutor executor;
    Dispatcher probe(executor, setup_.state);
    // Stands for unfinished work: the handler returns at once and leaves its answer here, and
    // reset() plays the part of dropping that work.
    std::optional<Answer> pending;
    probe.add_deferred(
        "save_ai_provider", Mode::Async,
        [&pending](const state::AppState&, const Args&, Answer answer) { pending = std::move(answer); },
        "AI_REQUEST_FAILED");
    Answers answers;
    ASSERT_TRUE(probe.dispatch("save_ai_provider", "{}", answers.responder()));
    executor.jobs.front()();
    EXPECT_TRUE(answers.received.empty()) << "the work is still running";
    // A copy answering later, from another thread, is the one answer.
    std::thread([copy = *pending] { copy(Json("finished")); }).join();
    // Letting go of the last kept copy must add nothing, as the other copy has already answered;
    // the size check below would see a second answer.
    pending.reset();
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received.front(), Json("finished"));

    Answers dropped;
    ASSERT_TRUE(probe.dispatch("save_ai_provider", "{}", dropped.responder()));
    // The first job is still in the list, so the second invocation's job is the last one.
    executor.jobs.back()();
    pending.reset();
    ASSERT_EQ(dropped.received.size(), 1u);
    // Nothing was thrown, so the failure code stands alone, without the colon and detail that an
    // exception adds.
    EXPECT_EQ(dropped.received.front(), Result<Json>(fail("AI_REQUEST_FAILED")));
}

}  // namespace
}  // namespace qp::commands
