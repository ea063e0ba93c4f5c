// Approving pending replies against a plain in-process fake of the chat sending interface, on a real store.
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ai/approval.hpp"
#include "ai/reply_records.hpp"
#include "ai/usage.hpp"
#include "support/store_fixture.hpp"

namespace qp::ai {
namespace {

// Approves pending replies and checks what is sent, what the caller is told and what state the row
// is left in. `approve_pending` claims the row, hands the send to the runner it was given and
// reports through a callback; the row then becomes "sent", or "pending" again if the send failed.
// The fake chats record every attempt and can succeed, refuse or throw. `SetUp` files one reply
// and keeps its id, which the helpers use, and the choice of runner decides whether the send
// happens at once, later or never.
class FakeChats final : public chats::ChatOperations {
public:
    enum class Outcome { Sent, Refused, Throws };

    Result<chats::ChatHistoryPage> chat_history(std::int64_t, const std::string&, const std::optional<std::string>&,
                                                std::int64_t) const override {
        return fail("not used");
    }
    // The attempt is recorded before the outcome is applied, so refused and throwing sends count
    // in `sends` too.
    Result<chats::ChatMessage> send_chat_text(std::int64_t account_id, const std::string& chat_id,
                                              const std::string& text,
                                              const std::optional<std::string>& reply_to) const override {
        std::lock_guard lock(mutex);
        sends.push_back({account_id, chat_id, text, reply_to.has_value()});
        if (outcome == Outcome::Throws) throw std::runtime_error("the send task panicked");
        if (outcome == Outcome::Refused) return fail("The Telegram account is not connected to TDLib. Reconnect it first.");
        chats::ChatMessage message;
        message.chat_id = chat_id;
        message.text = text;
        return message;
    }

    // Keeps only whether a message to reply to was given, not which one.
    struct Send {
        std::int64_t account_id;
        std::string chat_id;
        std::string text;
        bool replies;
    };
    // The interface's methods are const, so the recorder's state has to be mutable. The lock is
    // needed because the racing test may call from several threads.
    mutable std::mutex mutex;
    mutable std::vector<Send> sends;
    Outcome outcome = Outcome::Sent;
};

class Approval : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base `SetUp` leaves only that function, so it has to be checked
        // here before the store is used.
        if (HasFatalFailure()) return;
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES (3,'u','a','s')");
        // The suggestion is padded with blanks so that the tests can tell the stored text from the
        // trimmed text that is sent.
        auto filed = insert_pending(db(), std::nullopt, 3, "777", "Chat", "Hi?", "  Suggested  ", "approval");
        ASSERT_TRUE(filed) << filed.error();
        id = filed->id;
    }

    // Approves with the given runner and waits for the answer.
    Status approve(const std::optional<std::string>& edited, const RunBlocking& run = inline_run) {
        // The wait has no time limit, so a runner that keeps a job without running or destroying
        // it would hang the test. A promise also takes one value only, so a second answer would
        // throw.
        std::promise<Status> answer;
        approve_pending(db(), chats, run, id, edited, [&answer](Status status) { answer.set_value(std::move(status)); });
        return answer.get_future().get();
    }
    std::string status() { return query_text("SELECT status FROM ai_pending_replies WHERE id=" + std::to_string(id)); }
    bool resolved() {
        return query_int("SELECT resolved_at IS NOT NULL FROM ai_pending_replies WHERE id=" + std::to_string(id)) == 1;
    }

    // Runs the job on the calling thread, so the send is over by the time `approve_pending`
    // returns.
    static inline const RunBlocking inline_run = [](std::function<void()> job) { job(); };
    std::shared_ptr<FakeChats> chats = std::make_shared<FakeChats>();
    std::int64_t id = 0;
};

TEST_F(Approval, the_edited_text_or_the_suggestion_goes_out_trimmed_once) {
    ASSERT_TRUE(approve(std::string("  Edited  ")));
    ASSERT_EQ(chats->sends.size(), 1u);
    EXPECT_EQ(chats->sends[0].account_id, 3);
    EXPECT_EQ(chats->sends[0].chat_id, "777");
    EXPECT_EQ(chats->sends[0].text, "Edited");
    EXPECT_FALSE(chats->sends[0].replies);
    EXPECT_EQ(status(), "sent");
    EXPECT_TRUE(resolved());
    EXPECT_EQ(query_text("SELECT suggested_reply FROM ai_pending_replies"), "  Suggested  ") << "the AI's text stays";

    EXPECT_EQ(approve(std::nullopt).error(), kPendingAlreadyResolved);
    EXPECT_EQ(chats->sends.size(), 1u);
    // This reply has no history row to turn, and approving it must not add a history or usage row
    // of its own.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_reply_history") + query_int("SELECT COUNT(*) FROM ai_usage_stats"), 0);

    // With no edit, or one that is blank, the suggestion goes out instead, trimmed as well.
    for (const std::optional<std::string>& edited : {std::optional<std::string>(), std::optional<std::string>(""),
                                                     std::optional<std::string>(" \n ")}) {
        // A sent row would refuse another approval, so it is put back to pending by hand for each
        // round.
        exec("UPDATE ai_pending_replies SET status='pending', resolved_at=NULL");
        ASSERT_TRUE(approve(edited));
        EXPECT_EQ(chats->sends.back().text, "Suggested");
    }
}

TEST_F(Approval, an_unknown_id_keeps_the_stores_text_and_an_ignored_row_sends_nothing) {
    id = 999;
    EXPECT_EQ(approve(std::nullopt).error(), "Query returned no rows");
    id = 1;
    ASSERT_TRUE(ignore_pending(db(), id));
    EXPECT_EQ(approve(std::nullopt).error(), kPendingAlreadyResolved);
    EXPECT_TRUE(chats->sends.empty());
}

TEST_F(Approval, two_approvals_released_together_send_once) {
    std::vector<std::function<void()>> queued;
    // Only stores the job, which holds the first approval between its claim and its send.
    const RunBlocking later = [&queued](std::function<void()> job) { queued.push_back(std::move(job)); };
    std::optional<Status> first;
    // Called directly, because the `approve` helper would wait for an answer that comes only once
    // the queue is run below.
    approve_pending(db(), chats, later, id, std::nullopt, [&first](Status status) { first = std::move(status); });
    EXPECT_EQ(status(), "approved") << "claimed before sending";
    // The second approval has to be refused before anything reaches the runner; if it were queued,
    // the wait inside `approve` would never end.
    EXPECT_EQ(approve(std::nullopt, later).error(), kPendingAlreadyResolved) << "answered at once, nothing queued";
    EXPECT_EQ(ignore_pending(db(), id).error(), kPendingAlreadyResolved);
    ASSERT_EQ(queued.size(), 1u);
    for (auto& job : queued) job();
    // Checks first that the callback was called at all and then that it reported success.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(chats->sends.size(), 1u);
    EXPECT_EQ(status(), "sent");
}

TEST_F(Approval, approvals_racing_on_threads_send_once) {
    constexpr int kRacers = 6;
    std::atomic<int> ready{0};
    std::vector<std::future<Status>> answers;
    for (int i = 0; i < kRacers; ++i) {
        // `std::launch::async` is required: deferred calls would run one after another inside
        // `get()`, and the first would spin forever. The counter holds each thread until all six
        // have started, so that their claims come close together.
        answers.push_back(std::async(std::launch::async, [&] {
            ++ready;
            while (ready < kRacers) std::this_thread::yield();
            return approve(std::nullopt);
        }));
    }
    int sent = 0;
    for (auto& answer : answers) {
        auto status = answer.get();
        if (status) {
            ++sent;
        } else {
            EXPECT_EQ(status.error(), kPendingAlreadyResolved);
        }
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(chats->sends.size(), 1u);
}

TEST_F(Approval, a_failed_send_leaves_the_row_pending_for_the_next_approval) {
    struct Case {
        FakeChats::Outcome outcome;
        bool prefixed;
    };
    // A refusal returned by the send is passed on word for word, while an exception is caught and
    // its text put behind "AI_SEND_FAILED:".
    for (const auto& c : {Case{FakeChats::Outcome::Refused, false}, Case{FakeChats::Outcome::Throws, true}}) {
        chats->outcome = c.outcome;
        auto failed = approve(std::nullopt);
        ASSERT_FALSE(failed);
        if (c.prefixed) {
            EXPECT_EQ(failed.error(), "AI_SEND_FAILED:the send task panicked");
        } else {
            EXPECT_EQ(failed.error(), "The Telegram account is not connected to TDLib. Reconnect it first.");
        }
        // The row goes back to pending with no resolved time, which is why the next round and the
        // final approval can use it without a reset.
        EXPECT_EQ(status(), "pending");
        EXPECT_FALSE(resolved());
    }
    chats->outcome = FakeChats::Outcome::Sent;
    ASSERT_TRUE(approve(std::nullopt));
    EXPECT_EQ(status(), "sent");
    // One refused, one thrown and one successful attempt.
    EXPECT_EQ(chats->sends.size(), 3u);
}

TEST_F(Approval, a_unit_of_work_dropped_unrun_gives_the_claim_back) {
    // Takes the job by value and destroys it without running it. The answer has to come from that
    // destruction, or `approve` would wait forever.
    const RunBlocking dropping = [](std::function<void()>) {};
    auto dropped = approve(std::nullopt, dropping);
    ASSERT_FALSE(dropped);
    EXPECT_THAT(dropped.error(), ::testing::StartsWith("AI_SEND_FAILED:"));
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(dropped.error().size(), std::string("AI_SEND_FAILED:").size());
    EXPECT_EQ(status(), "pending");
    EXPECT_TRUE(chats->sends.empty());
}

// The reply was written to the history once, as "pending", when it was filed; approving it turns that
// row "sent" rather than adding one, so generated stays and sent grows by one.
TEST_F(Approval, an_approved_reply_turns_its_own_history_row_sent) {
    struct Case {
        const char* name;
        bool tied;
        std::optional<std::string> edited;
        bool approved;
        const char* rows;
    };
    // Each expected string lists the three history rows as status/sent/approved/user_edited. In
    // the second case no row is linked, so the newest match for chat 777 is taken, which is the
    // second row. The third row is newer still but belongs to chat 778 and must stay pending.
    const Case cases[] = {
        {"tied to its row", true, std::nullopt, true, "sent/1/1/0 pending/0/0/0 pending/0/0/0"},
        {"filed before replies were tied: the newest match", false, std::string("Edited"), true,
         "pending/0/0/0 sent/1/1/1 pending/0/0/0"},
        {"ignored", true, std::nullopt, false, "pending/0/0/0 pending/0/0/0 pending/0/0/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM ai_pending_replies; DELETE FROM ai_reply_history");
        auto filed = insert_pending(db(), std::nullopt, 3, "777", "Chat", "Hi?", "Suggested", "approval");
        ASSERT_TRUE(filed) << filed.error();
        id = filed->id;
        std::vector<std::int64_t> rows;
        for (const auto* chat : {"777", "777", "778"}) {
            auto row = record_auto_history(db(), 1, 3, chat, "Hi?", "Suggested", "openai", "m", "approval", "pending",
                                           false);
            ASSERT_TRUE(row) << row.error();
            rows.push_back(*row);
        }
        if (c.tied) {
            ASSERT_TRUE(link_pending_history(db(), id, rows[0]));
        }
        const auto before = usage(db(), "month");
        ASSERT_TRUE(before) << before.error();

        ASSERT_TRUE(c.approved ? approve(c.edited) : ignore_pending(db(), id));
        EXPECT_EQ(status(), c.approved ? "sent" : "ignored");
        // The inner query puts the rows in id order before they are joined, so the text lines up
        // with the order in which they were recorded.
        EXPECT_EQ(query_text("SELECT group_concat(status||'/'||sent||'/'||approved||'/'||user_edited,' ') FROM "
                             "(SELECT * FROM ai_reply_history ORDER BY id)"),
                  c.rows);
        const auto after = usage(db(), "month");
        ASSERT_TRUE(after) << after.error();
        // The reply was already counted as generated when it was recorded, so approval may raise
        // only the sent count, and ignoring raises neither.
        EXPECT_EQ(after->generated_replies, before->generated_replies);
        EXPECT_EQ(after->sent_replies, before->sent_replies + (c.approved ? 1 : 0));
    }
}

}  // namespace
}  // namespace qp::ai
