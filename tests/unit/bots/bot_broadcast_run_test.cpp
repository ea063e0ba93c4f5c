// Broadcast runs and the scheduler against the fake Bot API over HTTPS, on simulated time: the claim
// before each send, resuming after a cut-off run, flood waits, one run per broadcast, the flag, and stops.
#include <gmock/gmock.h>

#include <fmt/format.h>

#include <future>
#include <map>

#include "bot_world.hpp"
#include "bots/broadcast.hpp"
#include "bots/broadcast_run.hpp"
#include "db/backup.hpp"
#include "db/restore.hpp"

namespace qp::bots {
namespace {

using fake_bot_api::FakeBotApi;
using fake_bot_api::Match;
using test::eventually;
using test::kToken;
using namespace std::chrono_literals;

// The store holds one bot and its token. Tests add subscribers and a broadcast, start a run
// through the service, and then compare three records of it: the recipient rows, the requests the
// fake received and the announced events. The run waits on a simulated clock, so its pauses end
// when a test advances that clock or stops the service.
class BotBroadcastRun : public test::BotWorld {
protected:
    void SetUp() override {
        BotWorld::SetUp();
        if (HasFatalFailure()) return;
        // The bot's worker stays off: only the broadcast talks to the fake.
        exec("INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
             "username,enabled) VALUES (1,'u1','r1','n','t1','d','',0)");
        // Stored under "r1", the token_reference of the row above, which is how the run finds the
        // token for bot 1.
        ASSERT_TRUE(secrets::set(secrets::kBotService, "r1", kToken));
        start();
    }
    // A failed query gives "?", which keeps it apart from NULL and empty values. Those read as "",
    // as in rows() for a broadcast without recipients.
    std::string text(const std::string& sql) {
        auto connection = database->connect();
        return connection ? connection->query_text(sql).value_or("?") : "?";
    }
    void subscribe(const std::string& user, const std::string& chat, bool opted_out = false) {
        exec("INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id,opted_out)VALUES(1,'" + user + "','" + chat +
             "'," + (opted_out ? "1" : "0") + ")");
    }
    // Saves without an id, so each call inserts a new row: "scheduled" when a time is given,
    // otherwise "draft". A failed save is recorded and returns 0.
    std::int64_t broadcast(Json buttons = Json::array(), std::optional<std::string> scheduled = std::nullopt) {
        BotBroadcast value;
        value.bot_id = 1;
        value.name = "News";
        value.message = "Hello all";
        value.buttons = *read_rows(buttons, [](const Json&, std::string_view expected) { return std::string(expected); });
        value.scheduled_at = std::move(scheduled);
        auto saved = save_broadcast(*database, *Random::system(), std::nullopt, value);
        EXPECT_TRUE(saved) << saved.error();
        return saved ? saved->id : 0;
    }
    // The callback holds a shared pointer to the promise because it can fire long after this
    // function has returned. The future becomes ready when the service reports the end of the run,
    // whether by success, refusal or stop.
    std::future<Status> start_run(std::int64_t id) {
        auto promise = std::make_shared<std::promise<Status>>();
        auto future = promise->get_future();
        service->run_broadcast(id, [promise](Status done) { promise->set_value(std::move(done)); });
        return future;
    }
    // Moves simulated time to each next pause of the run until it ends; `before_pause` sees every pause.
    Status drive(std::future<Status> run, const std::function<void()>& before_pause = {}) {
        // This limit is in real time, so that a run which hangs fails the test instead of blocking
        // it.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (run.wait_for(1ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > until) return fail("the run never ended");
            // Nobody waits on the clock while the run is working or has a request under way.
            // Advancing then would add time that the run did not ask for and spoil the tests that
            // measure its length.
            if (clock->waiters() == 0) continue;
            if (before_pause) before_pause();
            // The deadline is read after the callback, since before_pause may stop the service and
            // end the wait. Advancing by exactly the remaining time makes the simulated duration
            // of a run the sum of its waits.
            const auto next = clock->next_deadline();
            if (next) clock->advance(*next - clock->steady_now());
        }
        return run.get();
    }
    Status run_to_end(std::int64_t id) { return drive(start_run(id)); }
    // Lists attempts in the order they arrived, refused ones included, so a chat that was retried
    // appears more than once.
    std::vector<std::string> sent_chats() const {
        std::vector<std::string> chats;
        for (const auto& request : fake.requests()) {
            if (request.method == "sendMessage") chats.push_back(Json::parse(request.body)["chat_id"].get<std::string>());
        }
        return chats;
    }
    // Gives one entry per recipient in the form chat=status:error:has a sent_at, so "11=sent::1"
    // is a delivered message without an error. The coalesce matters: joining with a NULL error
    // would make the entry NULL, and group_concat would leave that chat out.
    std::string rows(std::int64_t id) {
        return text("SELECT group_concat(chat_id||'='||status||':'||coalesce(error,'')||':'||(sent_at IS NOT NULL),' ') "
                    "FROM (SELECT * FROM bot_broadcast_recipients WHERE broadcast_id=" + std::to_string(id) +
                    " ORDER BY chat_id)");
    }
    std::string status(std::int64_t id) {
        return text("SELECT status FROM bot_broadcasts WHERE id=" + std::to_string(id));
    }
};

TEST_F(BotBroadcastRun, sends_once_per_active_chat_paced_and_announces_the_end) {
    subscribe("a", "11");
    subscribe("b", "12");
    // Users "b" and "c" share chat 12, which must get one message. "d" has opted out, so four
    // subscribers come to two sends.
    subscribe("c", "12");
    subscribe("d", "13", true);
    const auto id = broadcast();
    const auto began = clock->steady_now();
    ASSERT_TRUE(run_to_end(id));
    EXPECT_THAT(sent_chats(), ::testing::UnorderedElementsAre("11", "12"));
    // 80 ms after every chat, also after the last.
    EXPECT_EQ(clock->steady_now() - began, 160ms);
    for (const auto& request : fake.requests()) {
        // The chat id is compared with itself. What this checks is that the body has the text and
        // no further member, such as reply_markup.
        EXPECT_EQ(Json::parse(request.body), (Json{{"chat_id", Json::parse(request.body)["chat_id"]}, {"text", "Hello all"}}));
    }
    EXPECT_EQ(rows(id), "11=sent::1 12=sent::1");
    EXPECT_EQ(status(id), "completed");
    EXPECT_NE(text("SELECT started_at FROM bot_broadcasts WHERE id=1"), "");
    EXPECT_NE(text("SELECT completed_at FROM bot_broadcasts WHERE id=1"), "");
    // Broadcast sends are not entered in the chat history.
    EXPECT_EQ(text("SELECT count(*) FROM bot_messages"), "0");
    const auto announced = events.events();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].name, "telegram-bot-update");
    EXPECT_EQ(announced[0].payload, (Json{{"kind", "broadcast"}, {"id", id}}));

    // A completed broadcast goes to everyone again.
    exec("UPDATE bot_broadcast_recipients SET status='failed',error='X'");
    ASSERT_TRUE(run_to_end(id));
    // Two sends from each of the two runs.
    EXPECT_EQ(sent_chats().size(), 4u);
    EXPECT_EQ(rows(id), "11=sent::1 12=sent::1");
}

TEST_F(BotBroadcastRun, edge_cases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> subscribers;
        Json buttons;
        std::size_t sends;
        bool markup;
    };
    const Json row = Json::array({Json::array({{{"text", "Site"}, {"kind", "url"}, {"url", "https://example.org"}}})});
    const Case cases[] = {
        {"no subscribers", {}, Json::array(), 0, false},
        {"all opted out", {{"x", true}}, Json::array(), 0, false},
        {"no buttons", {{"x", false}}, Json::array(), 1, false},
        {"one row of buttons", {{"x", false}}, row, 1, true},
    };
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the subscribers of the previous case have to go. The user
        // number keeps counting and the broadcast is new each time.
        exec("DELETE FROM bot_subscribers");
        fake.reset();
        fake.add_token(kToken, {{"id", 777}});
        for (const auto& [chat, opted_out] : c.subscribers) subscribe("u" + std::to_string(++user), chat, opted_out);
        const auto id = broadcast(c.buttons);
        // Events pile up over the cases, so the check is for one more than before. A run that
        // reaches nobody still completes and announces its end.
        const auto before = events.events().size();
        ASSERT_TRUE(run_to_end(id));
        EXPECT_EQ(status(id), "completed");
        EXPECT_EQ(events.events().size(), before + 1);
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), c.sends);
        if (c.sends == 0) {
            EXPECT_EQ(rows(id), "");
            continue;
        }
        const auto body = Json::parse(requests[0].body);
        EXPECT_EQ(body.contains("reply_markup"), c.markup);
        if (c.markup) {
            EXPECT_EQ(body["reply_markup"]["inline_keyboard"].size(), 1u);
        }
    }
}

TEST_F(BotBroadcastRun, flood_waits_are_waited_out_and_other_failures_recorded) {
    subscribe("a", "11");
    subscribe("b", "12");
    subscribe("c", "13");
    // The last argument limits this reply to one request: "12" is refused once, and its second
    // attempt gets the fake's normal answer. The replies for "11" and "13" have no such limit.
    fake.script(kToken, "sendMessage",
                FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 2}}}}, 429),
                Match{"chat_id", "12"}, 1);
    fake.script(kToken, "sendMessage", FakeBotApi::envelope({{"ok", false}, {"error_code", 400}}, 400),
                Match{"chat_id", "11"});
    fake.script(kToken, "sendMessage",
                FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 1}}}}, 429),
                Match{"chat_id", "13"});
    const auto id = broadcast();
    const auto began = clock->steady_now();
    ASSERT_TRUE(run_to_end(id));
    const auto chats = sent_chats();
    EXPECT_EQ(std::count(chats.begin(), chats.end(), "11"), 1);
    EXPECT_EQ(std::count(chats.begin(), chats.end(), "12"), 2);
    // "13" is refused on every attempt, so it uses up all of them. Two waits lie between three
    // attempts, and the last refusal is recorded without another wait.
    EXPECT_EQ(std::count(chats.begin(), chats.end(), "13"), kFloodAttempts);
    EXPECT_EQ(rows(id), "11=failed:BOT_API_ERROR:0 12=sent::1 13=failed:BOT_RATE_LIMIT:0");
    // Failed recipients do not fail the broadcast, which is completed once each chat has been
    // dealt with.
    EXPECT_EQ(status(id), "completed");
    // Three chats' pauses, one wait of 2 s for "12" and two of 1 s for "13".
    EXPECT_EQ(clock->steady_now() - began, 240ms + 2s + 2s);
}

TEST_F(BotBroadcastRun, flag_stops_the_run_and_the_next_run_goes_on) {
    for (const auto* chat : {"1", "2", "3", "4", "5"}) subscribe(std::string("u") + chat, chat);
    const auto id = broadcast();
    // The callback sees every pause, so the flag goes up in the pause that follows the second
    // send. The run notices it before the third chat.
    const auto stopped = drive(start_run(id), [&] {
        if (sent_chats().size() == 2) update.set_required(true);
    });
    EXPECT_EQ(stopped.error(), update::kUpdateRequiredText);
    EXPECT_EQ(status(id), "failed");
    EXPECT_NE(text("SELECT completed_at FROM bot_broadcasts WHERE id=1"), "");
    // Two rows for five subscribers: a recipient's row is written when its turn comes and not for
    // everyone at the start. The three chats without a row are the ones left for the next run.
    EXPECT_EQ(text("SELECT count(*) FROM bot_broadcast_recipients"), "2");

    // Refused at the start: nothing changes, nothing is sent.
    EXPECT_EQ(run_to_end(id).error(), update::kUpdateRequiredText);
    EXPECT_EQ(status(id), "failed");
    EXPECT_EQ(sent_chats().size(), 2u);

    update.set_required(false);
    // The failed broadcast continues here. Two chats were reached before and three now, so the
    // sorted list holds each of the five once.
    ASSERT_TRUE(run_to_end(id));
    auto chats = sent_chats();
    std::sort(chats.begin(), chats.end());
    EXPECT_EQ(chats, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(status(id), "completed");
}

TEST_F(BotBroadcastRun, one_run_at_a_time_and_a_cut_off_run_resumes_without_repeats) {
    subscribe("a", "11");
    subscribe("b", "12");
    fake_http::Reply held = FakeBotApi::envelope({{"ok", true}, {"result", {{"message_id", 1}}}});
    // A held reply keeps the request open without an answer, which leaves the run in the middle of
    // its send to "12".
    held.hold = true;
    fake.script(kToken, "sendMessage", held, Match{"chat_id", "12"}, 1);
    const auto id = broadcast();
    auto first = start_run(id);
    // Pauses go by until the send to "12" is in flight.
    ASSERT_TRUE(eventually([&] {
        // The 80 ms after "11" has to pass on the simulated clock before "12" is tried, so the
        // condition itself moves the time on.
        if (clock->waiters() > 0) clock->advance(*clock->next_deadline() - clock->steady_now());
        return sent_chats().size() == 2;
    }));
    // The refusal comes while the first run is still waiting for its answer. It must not send
    // anything or touch the rows.
    EXPECT_EQ(run_to_end(id).error(), kBroadcastRunning);
    EXPECT_EQ(sent_chats().size(), 2u);
    // "processing" is the claim, written before the request goes out. It is what lets a later
    // start recognise a send whose outcome is unknown.
    EXPECT_EQ(rows(id), "11=sent::1 12=processing::0");

    // The process goes away with the send in flight; the next start cannot know whether it arrived.
    restart();
    // The stop still calls the first run's callback, so its future does not stay open.
    EXPECT_EQ(first.get().error(), kBroadcastStopped);
    // The claim has become "uncertain", which the resumed run skips: a message that may have
    // arrived is not sent a second time. The broadcast itself stays "sending" and can be run
    // again.
    EXPECT_EQ(rows(id), "11=sent::1 12=uncertain:BOT_BROADCAST_INTERRUPTED:0");
    EXPECT_EQ(status(id), "sending");

    // Someone who subscribes between the two runs is included in the resume, which sends to "14"
    // and to nobody else.
    subscribe("c", "14");
    ASSERT_TRUE(run_to_end(id));
    EXPECT_EQ(sent_chats(), (std::vector<std::string>{"11", "12", "14"}));
    EXPECT_EQ(status(id), "completed");
}

TEST_F(BotBroadcastRun, the_scheduler_starts_due_broadcasts_on_the_clocks_time) {
    subscribe("a", "11");
    const auto due = broadcast(Json::array(), "2000-01-01T10:00:00.000Z");
    const auto later = broadcast(Json::array(), "2999-01-01T10:00:00.000Z");
    // The save accepts a time that cannot be read and marks the row "scheduled", but the scheduler
    // does not find it due.
    const auto garbage = broadcast(Json::array(), "soon");
    const auto draft = broadcast();

    // With the flag set, a whole scheduler period passes and the due broadcast stays as it was,
    // ready to be picked up later.
    update.set_required(true);
    clock->advance(kBroadcastSchedulerPeriod);
    EXPECT_EQ(status(due), "scheduled");

    update.set_required(false);
    clock->advance(kBroadcastSchedulerPeriod);
    // The run goes on beside the test, so the status is polled, and pauses are advanced as they
    // appear.
    ASSERT_TRUE(eventually([&] {
        if (clock->waiters() > 0) clock->advance(*clock->next_deadline() - clock->steady_now());
        return status(due) == "completed";
    }));
    EXPECT_EQ(status(later), "scheduled");
    EXPECT_EQ(status(garbage), "scheduled");
    EXPECT_EQ(status(draft), "draft");
    EXPECT_EQ(sent_chats().size(), 1u);
}

TEST_F(BotBroadcastRun, due_broadcasts_are_the_ten_earliest_whose_time_has_come_on_the_clock) {
    using namespace std::chrono;
    const auto ten = sys_days(year(2030) / 1 / 1) + hours(10);
    // Counts down so that ids and times rise together: minute 11 gives id 1 at 09:48, minute 10
    // gives id 2 at 09:49, and so on up to id 12 at 09:59. The exact one after the loop is id 13.
    for (int minute = 11; minute >= 0; --minute) {
        broadcast(Json::array(), fmt::format("2030-01-01T09:{:02}:00.000Z", 59 - minute));
    }
    const auto exact = broadcast(Json::array(), "2030-01-01T10:00:00.000Z");
    // Id 1 has the earliest time but is no longer "scheduled", so it must not take one of the ten
    // places.
    exec("UPDATE bot_broadcasts SET status='sending' WHERE id=1");
    // The time asked for is 09:49:30. Ids 1 and 2 lie before it, and id 1 is already being sent.
    EXPECT_EQ(*due_broadcasts(*database, ten - minutes(10) - seconds(30)), (std::vector<std::int64_t>{2}));
    const auto due = *due_broadcasts(*database, ten);
    // Twelve broadcasts, ids 2 to 13, are due at 10:00. The limit of ten cuts off 12 and 13, the
    // latest.
    EXPECT_EQ(due, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(due_broadcasts(*database, ten + hours(1))->size(), 10u);
    exec("UPDATE bot_broadcasts SET status='draft' WHERE id<" + std::to_string(exact));
    // The boundary is inclusive: one second before 10:00:00 nothing is due, and at 10:00:00 the
    // broadcast is.
    EXPECT_TRUE(due_broadcasts(*database, ten - seconds(1))->empty());
    EXPECT_EQ(*due_broadcasts(*database, ten), (std::vector<std::int64_t>{exact}));
}

// A run cut off at each moment, by a stop of the process or by its end (the next start reads the same
// rows either way), and then resumed until "completed": every chat gets the message of that run once.
// "3" is refused once with a flood wait of 20 s, so its count is the refusal and the one delivery.
TEST_F(BotBroadcastRun, a_cut_off_first_run_or_re_run_reaches_every_chat_once) {
    // The first moment needs a held request and is handled apart from the rest. The other three
    // are recognised at a pause of the run, by the number of sends and the length of the wait.
    enum class Moment { first_send_in_flight, mid_run, flood_wait, after_the_last_chat };
    struct Case {
        const char* name;
        bool re_run;
        Moment moment;
    };
    const Case cases[] = {
        {"first run, first send in flight", false, Moment::first_send_in_flight},
        {"first run, mid-run", false, Moment::mid_run},
        {"first run, in a flood wait", false, Moment::flood_wait},
        {"first run, after the last chat", false, Moment::after_the_last_chat},
        {"re-run, first send in flight", true, Moment::first_send_in_flight},
        {"re-run, mid-run", true, Moment::mid_run},
        {"re-run, in a flood wait", true, Moment::flood_wait},
        {"re-run, after the last chat", true, Moment::after_the_last_chat},
    };
    const std::vector<std::string> chats = {"1", "2", "3", "4", "5"};
    for (const auto& chat : chats) subscribe("u" + chat, chat);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.add_token(kToken, {{"id", 777}});
        const auto id = broadcast();
        // A complete run first leaves a "sent" row for each chat. The run under test must then
        // tell rows of the earlier run from its own, or it would skip everyone after the cut.
        if (c.re_run) {
            ASSERT_TRUE(run_to_end(id));
            ASSERT_EQ(status(id), "completed");
        }
        // In the re-run cases the fake already holds the five sends of the complete run. Counting
        // from here leaves them out.
        const auto before = fake.requests().size();
        const auto this_run = [&] {
            std::map<std::string, int> counts;
            const auto requests = fake.requests();
            for (auto at = before; at < requests.size(); ++at) {
                if (requests[at].method == "sendMessage") ++counts[Json::parse(requests[at].body)["chat_id"].get<std::string>()];
            }
            return counts;
        };
        const auto sends = [&] {
            int total = 0;
            for (const auto& [chat, count] : this_run()) total += count;
            return total;
        };
        // Scripted after the complete run, so that the single refusal falls into the run being
        // tested.
        fake.script(kToken, "sendMessage",
                    FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 20}}}}, 429),
                    Match{"chat_id", "3"}, 1);
        if (c.moment == Moment::first_send_in_flight) {
            fake_http::Reply held = FakeBotApi::envelope({{"ok", true}, {"result", {{"message_id", 1}}}});
            held.hold = true;
            fake.script(kToken, "sendMessage", held, Match{"chat_id", "1"}, 1);
            auto run = start_run(id);
            // Once the request to "1" has arrived it stays open, so the stop is certain to hit a
            // send in flight. The refusal of "3" then happens in the resumed run.
            ASSERT_TRUE(eventually([&] { return sends() == 1; }));
            service->shutdown();
            EXPECT_EQ(run.get().error(), kBroadcastStopped);
        } else {
            const auto stop_here = [&] {
                const auto next = clock->next_deadline();
                if (!next) return false;
                // The length of the wait tells a pause between chats from the 20 s flood wait.
                const auto wait = *next - clock->steady_now();
                switch (c.moment) {
                    case Moment::mid_run: return sends() == 2 && wait == kBroadcastPause;
                    // The wait has begun once the refused chat's row is written back.
                    case Moment::flood_wait:
                        return sends() == 3 && text("SELECT status FROM bot_broadcast_recipients WHERE chat_id='3' "
                                                    "AND broadcast_id=" + std::to_string(id)) == "pending";
                    // Five chats and the one refusal of "3" make six sends, so this is the pause
                    // after the last chat, before the run has marked itself completed.
                    default: return sends() == static_cast<int>(chats.size()) + 1 && wait == kBroadcastPause;
                }
            };
            bool stopped = false;
            EXPECT_EQ(drive(start_run(id), [&] {
                          // The callback may be called again before the run has ended, so the flag
                          // keeps the shutdown to one call.
                          if (!stopped && stop_here()) {
                              stopped = true;
                              service->shutdown();
                          }
                      }).error(),
                      kBroadcastStopped);
        }
        restart();
        // Even after the last chat the broadcast is still "sending", which is what makes the next
        // run a resume and not a fresh start.
        EXPECT_EQ(status(id), "sending");
        if (c.moment == Moment::flood_wait) {
            EXPECT_EQ(text("SELECT status||':'||error FROM bot_broadcast_recipients WHERE chat_id='3' AND broadcast_id=" +
                           std::to_string(id)),
                      "pending:BOT_RATE_LIMIT");
        }
        ASSERT_TRUE(run_to_end(id));
        EXPECT_EQ(status(id), "completed");
        EXPECT_EQ(this_run(), (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 2}, {"4", 1}, {"5", 1}}));
        // A held send to "1" counts as one attempt and stays "uncertain". At the other moments no
        // request was open, so all five end as sent.
        EXPECT_EQ(rows(id), c.moment == Moment::first_send_in_flight
                                ? "1=uncertain:BOT_BROADCAST_INTERRUPTED:0 2=sent::1 3=sent::1 4=sent::1 5=sent::1"
                                : "1=sent::1 2=sent::1 3=sent::1 4=sent::1 5=sent::1");
    }
}

TEST_F(BotBroadcastRun, the_body_goes_out_with_its_members_in_ascending_byte_order) {
    subscribe("a", "11");
    const auto id = broadcast(
        Json::array({Json::array({{{"text", "Site"}, {"kind", "url"}, {"url", "https://example.org"}}})}));
    ASSERT_TRUE(run_to_end(id));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compares the raw text, since parsing it would lose the order. The button's "kind" is not
    // part of what goes out.
    EXPECT_EQ(requests[0].body,
              R"({"chat_id":"11","reply_markup":{"inline_keyboard":[[{"text":"Site","url":"https://example.org"}]]},)"
              R"("text":"Hello all"})");
}

TEST_F(BotBroadcastRun, a_stop_cuts_a_flood_wait_short_and_the_chat_holds_no_claim) {
    subscribe("a", "11");
    fake.script(kToken, "sendMessage",
                FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 60}}}}, 429));
    const auto id = broadcast();
    auto run = start_run(id);
    // The test does not advance the clock, so the one waiter is the 60 s flood wait and nothing
    // but the stop can end it. The 20 s below are real time.
    ASSERT_TRUE(clock->wait_for_waiters(1));
    service->shutdown();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(run.get().error(), kBroadcastStopped);
    // Telegram refused the only attempt: the chat is left for the resume, not taken as maybe reached.
    EXPECT_EQ(rows(id), "11=pending:BOT_RATE_LIMIT:0");
    EXPECT_EQ(sent_chats().size(), 1u);
    // A service that has been shut down refuses new runs with the same error and leaves the row
    // alone.
    EXPECT_EQ(run_to_end(id).error(), kBroadcastStopped);
}

TEST_F(BotBroadcastRun, after_a_restore_nothing_is_sent) {
    subscribe("a", "11");
    // The broadcast is long overdue, so without the restore the scheduler would start it within
    // its next period.
    const auto id = broadcast(Json::array(), "2000-01-01T10:00:00.000Z");
    const auto backup = dir.path() / "saved.qpbbackup";
    ASSERT_TRUE(reports::create_backup(*database, backup));
    auto restored = reports::restore_backup(*database, backup);
    ASSERT_TRUE(restored) << restored.error();
    // A run asked for by hand is refused with its own text, and the two scheduler periods after it
    // start nothing either. The broadcast keeps its schedule.
    EXPECT_EQ(run_to_end(id).error(), kBroadcastRestoredText);
    clock->advance(kBroadcastSchedulerPeriod * 2);
    EXPECT_EQ(status(id), "scheduled");
    EXPECT_TRUE(sent_chats().empty());
}

}  // namespace
}  // namespace qp::bots
