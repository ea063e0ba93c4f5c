// The long-poll worker and the update intake against the fake Bot API over HTTPS, on simulated time: what
// each update stores, that its offset is committed with it, the pauses after failures, and the stops.
#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <sstream>

#include "bot_world.hpp"
#include "bots/update_intake.hpp"
#include "db/backup.hpp"
#include "db/restore.hpp"

namespace qp::bots {
namespace {

using fake_bot_api::FakeBotApi;
using test::eventually;
using test::kToken;
using namespace std::chrono_literals;

// Compared as one whole string, so key order and spacing count as well as the values. The offset
// is 0 because insert_bot leaves update_offset unset.
constexpr const char* kFirstPoll =
    R"({"allowed_updates":["message","edited_message","callback_query","my_chat_member","chat_member"],)"
    R"("offset":0,"timeout":25})";

// One id serves as both the chat and the sender, as in a private chat. The same arguments give the
// same JSON, so a test can rebuild an update and compare its dump with the stored raw_metadata.
Json text_message(std::int64_t update_id, std::int64_t message_id, const std::string& text, std::int64_t chat = 42) {
    return Json{{"update_id", update_id},
                {"message",
                 {{"message_id", message_id},
                  {"chat", {{"id", chat}, {"type", "private"}}},
                  {"from", {{"id", chat}, {"first_name", "Ann"}, {"last_name", "Lee"}, {"username", "ann"}}},
                  {"text", text}}}};
}

// Reads the store at every announcement, which comes after the update's commit and before the next
// update is taken: what a crash at that moment would leave.
class StoreProbe final : public platform::EventSink {
public:
    explicit StoreProbe(const std::filesystem::path& database) : database_(database) {}
    void emit(std::string_view event, const Json& payload) override {
        // A connection of its own sees only what the worker has committed, so rows still inside an
        // open transaction would not be counted.
        auto connection = db::Connection::open(database_);
        // The -1 values stay if the database cannot be opened or read, and no expected offset or
        // count equals them.
        Seen seen{std::string(event), payload.dump(), -1, -1};
        if (connection) {
            seen.offset = connection->query_int("SELECT update_offset FROM telegram_bots WHERE id=1").value_or(-1);
            seen.messages = connection->query_int("SELECT count(*) FROM bot_messages").value_or(-1);
        }
        // The action is copied under the lock and called after its release. Actions in these tests
        // call then() themselves, which locks the same non-recursive mutex and would deadlock if
        // it were still held. The copy also keeps the running action alive while then_ is
        // replaced.
        std::function<void()> then;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
            then = then_;
        }
        if (then) then();
    }
    // Runs on the worker's thread after each announcement is recorded.
    void then(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        then_ = std::move(action);
    }
    struct Seen {
        std::string event;
        std::string payload;
        std::int64_t offset;
        std::int64_t messages;
    };
    // Hands out a copy taken under the lock, so a test can index it while the worker's thread goes
    // on appending.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::filesystem::path database_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::function<void()> then_;
};

// The fixture joins the probe, direct SQL on the store and the requests the fake received, so a
// test can compare what was announced, what was committed and what was asked for.
class BotPollingTest : public test::BotWorld {
protected:
    // The fixture keeps ownership and lends out the raw pointer. A second call would destroy the
    // earlier probe along with what it recorded.
    platform::EventSink* event_sink() override {
        probe = std::make_unique<StoreProbe>(database->path());
        return probe.get();
    }
    // Writes the row directly, with unique fields derived from the id: id 2 gets u2, r2 and t2.
    // Two bots that poll at once need different tokens, since the fake treats a second open poll
    // on one token as a conflict.
    void insert_bot(std::int64_t id, bool enabled = true, const std::string& token = kToken) {
        run("INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username,"
            "enabled) VALUES (" + std::to_string(id) + ",'u" + std::to_string(id) + "','r" + std::to_string(id) +
            "','n','t" + std::to_string(id) + "','d',''," + (enabled ? "1" : "0") + ")");
        // The row holds only the reference, and the token itself is filed under that reference.
        // Both must match, or the worker finds no credential.
        ASSERT_TRUE(secrets::set(secrets::kBotService, "r" + std::to_string(id), token));
    }
    // Takes several statements in one string. A failed ASSERT here leaves only this helper; the
    // calling test is marked failed but runs on.
    void run(const std::string& sql) {
        auto connection = database->connect();
        ASSERT_TRUE(connection);
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // A failed connection or query reads as -1, which no test expects, so it shows up as a
    // mismatch and not as an empty table.
    std::int64_t number(const std::string& sql) {
        auto connection = database->connect();
        return connection ? connection->query_int(sql).value_or(-1) : -1;
    }
    std::string text(const std::string& sql) {
        auto connection = database->connect();
        return connection ? connection->query_text(sql).value_or("?") : "?";
    }
    // Keeps arrival order and leaves out calls to other methods, so the size is the number of
    // polls so far, over all bots.
    std::vector<std::string> poll_bodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : fake.requests()) {
            if (request.method == "getUpdates") bodies.push_back(request.body);
        }
        return bodies;
    }
    // The body of the n-th poll (from 1), once it has arrived.
    std::string poll_body(std::size_t n) {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a time-out the empty string makes the caller's own match fail too.
        EXPECT_TRUE(eventually([&] { return poll_bodies().size() >= n; })) << "poll " << n << " never came";
        const auto bodies = poll_bodies();
        return bodies.size() >= n ? bodies[n - 1] : "";
    }
    // Counts announcements and not updates: a passed-over update or a membership change adds
    // nothing.
    std::size_t announced() const { return probe->seen().size(); }
    // Reads the log afresh on each call and returns whole lines, so callers can check both how
    // many there are and how each one ends.
    std::vector<std::string> log_lines(const std::string& needle) const {
        std::ifstream file(shell.data_directory / "logs" / "quillpost.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            if (line.find(needle) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    // The worker paused for exactly this long from now.
    void expect_pause(Duration length, Duration give_up = 20s) {
        // Simulated time moves only when a test advances it, so "now" here is still the moment at
        // which the worker set its deadline. Call this before any advance. The give_up limit
        // bounds the wait for the worker to get there.
        EXPECT_TRUE(clock->wait_for_deadline(clock->steady_now() + length, give_up)) << "no pause of " << length;
    }
    // A store that fails in the middle of a message's rows for a reason of its own, as a failing disk
    // does, until healed: a run-time error, not a constraint the rows break.
    void fail_the_store() {
        // The trigger fires only while store_fault has a row, so healing takes one delete and no
        // schema change. Evaluating json('{') raises "malformed JSON", the text that later appears
        // as the bot's last_error.
        run("CREATE TABLE store_fault(x); INSERT INTO store_fault VALUES (1);"
            "CREATE TRIGGER fail_while_faulty BEFORE INSERT ON bot_messages WHEN EXISTS(SELECT 1 FROM store_fault) "
            "BEGIN SELECT json('{'); END");
    }
    void heal_the_store() { run("DELETE FROM store_fault"); }

    std::unique_ptr<StoreProbe> probe;
};

TEST(BotValueId, ids_as_text) {
    // Whole numbers within the signed 64-bit range and strings give an id; everything else gives
    // an empty string. "above" is 9223372036854775808, one past the signed maximum, and so exists
    // only as an unsigned value.
    const Json object = {{"number", 42},
                         {"text", "42"},
                         {"negative", -100500},
                         {"largest", std::numeric_limits<std::int64_t>::max()},
                         {"above", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1},
                         {"fraction", 12.5},
                         {"flag", true},
                         {"nothing", nullptr},
                         {"list", Json::array({1})}};
    // "missing" has no key in the object, which covers a lookup that finds nothing.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"number", "42"},  {"text", "42"}, {"negative", "-100500"}, {"largest", "9223372036854775807"},
        {"above", ""},     {"fraction", ""}, {"flag", ""},           {"nothing", ""},
        {"list", ""},      {"missing", ""},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(value_id(member(object, name)), expected);
    }
}

TEST(BotIntake, message_fields_as_the_inbox_keeps_them) {
    struct Case {
        const char* name;
        Json message;
        std::string title, sender_id, sender_name, content_type, text, chat_type;
    };
    // The title is the chat's own if it is text, otherwise the sender's name, otherwise empty.
    // Without text, photo wins over document and document over video, and a key counts even when
    // its value is null, as with voice. A chat type that is absent or not text becomes "private".
    const std::vector<Case> cases = {
        {"private text", {{"message_id", 5}, {"chat", {{"id", 42}, {"type", "private"}}},
                          {"from", {{"id", 42}, {"first_name", " Ann"}, {"last_name", "Lee "}}}, {"text", "hi"}},
         "Ann Lee", "42", "Ann Lee", "text", "hi", "private"},
        {"group title", {{"message_id", 6}, {"chat", {{"id", -100500}, {"type", "supergroup"}, {"title", "Team"}}},
                         {"from", {{"id", 9}, {"first_name", "Bo"}}}, {"text", "x"}},
         "Team", "9", "Bo", "text", "x", "supergroup"},
        {"no sender, no title", {{"message_id", 7}, {"chat", {{"id", 3}}}, {"text", "t"}},
         "", "", "", "text", "t", "private"},
        {"title not text", {{"message_id", 8}, {"chat", {{"id", 3}, {"type", 5}, {"title", 12}}},
                            {"from", {{"id", 3}, {"first_name", "Cy"}}}},
         "Cy", "3", "Cy", "text", "", "private"},
        {"photo with caption", {{"message_id", 9}, {"chat", {{"id", 3}}}, {"photo", Json::array()},
                                {"document", {}}, {"caption", "pic"}},
         "", "", "", "photo", "pic", "private"},
        {"document", {{"message_id", 10}, {"chat", {{"id", 3}}}, {"document", {}}, {"video", {}}},
         "", "", "", "document", "", "private"},
        {"voice, caption not text", {{"message_id", 11}, {"chat", {{"id", 3}}}, {"voice", nullptr}, {"caption", 1}},
         "", "", "", "voice", "", "private"},
    };
    SeededRandom random(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message is wrapped as it would arrive, because raw_metadata must keep the whole
        // update and not just the message.
        const Json update = {{"update_id", 1}, {"message", c.message}};
        const auto read = read_message(update, c.message, random);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->title, c.title);
        EXPECT_EQ(read->sender_id, c.sender_id);
        EXPECT_EQ(read->sender_name, c.sender_name);
        EXPECT_EQ(read->content_type, c.content_type);
        EXPECT_EQ(read->text, c.text);
        EXPECT_EQ(read->chat_type, c.chat_type);
        EXPECT_EQ(read->raw_metadata, update.dump());
    }
    // A message without an id is still accepted and gets a random one, so two readings of the same
    // message must differ.
    const Json without_id = {{"chat", {{"id", 1}}}};
    const auto first = read_message(Json::object(), without_id, random);
    const auto second = read_message(Json::object(), without_id, random);
    // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
    EXPECT_THAT(first->message_id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(first->message_id, second->message_id);
    // The chat is the one part that cannot be done without. The polling tests find this same code
    // in the log when such a message is passed over.
    EXPECT_EQ(read_message(Json::object(), Json{{"text", "no chat"}}, random).error(), "BOT_UPDATE_INVALID");

    // The next offset is the id plus one, so 100 gives 101. Unlike value_id, this takes no id
    // written as text. The largest 64-bit id has no successor, so it gives nothing and does not
    // overflow.
    const std::vector<std::pair<Json, std::optional<std::int64_t>>> offsets = {
        {{{"update_id", 100}}, 101},
        {{{"update_id", "100"}}, std::nullopt},
        {{{"update_id", 1.5}}, std::nullopt},
        {Json::object(), std::nullopt},
        {{{"update_id", std::numeric_limits<std::int64_t>::max()}}, std::nullopt},
    };
    for (const auto& [update, offset] : offsets) {
        EXPECT_EQ(next_offset(update), offset) << update.dump();
    }
}

TEST_F(BotPollingTest, a_message_is_stored_announced_and_the_next_poll_moves_past_it) {
    insert_bot(1);
    start();
    // Waiting for the first poll before queueing means that the update answers a poll already
    // under way, and that this poll was sent with offset 0.
    EXPECT_EQ(poll_body(1), kFirstPoll);
    fake.queue_updates(kToken, {text_message(100, 5, "hello")});
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    EXPECT_EQ(probe->seen()[0].event, "telegram-bot-update");
    // The chat id is text even though the update carried a number, while the bot id stays a
    // number.
    EXPECT_EQ(probe->seen()[0].payload, R"({"botId":1,"chatId":"42","kind":"message"})");
    // Asking for 101 tells the Bot API that update 100 is done with, so it will not be sent again.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":101,)"));

    const auto conversations = service->list_conversations(std::nullopt, "");
    ASSERT_TRUE(conversations);
    ASSERT_EQ(conversations->size(), 1u);
    EXPECT_EQ((*conversations)[0].chat_id, "42");
    EXPECT_EQ((*conversations)[0].title, "Ann Lee");
    EXPECT_EQ((*conversations)[0].unread_count, 1);
    EXPECT_EQ((*conversations)[0].username, "ann");
    EXPECT_EQ(text("SELECT first_name||' '||last_name||' '||username||' '||chat_id FROM bot_subscribers"),
              "Ann Lee ann 42");
    EXPECT_EQ(text("SELECT sender_id||'|'||sender_name||'|'||content_type||'|'||text||'|'||is_outgoing||'|'||sent_by "
                   "FROM bot_messages WHERE message_id='5'"),
              "42|Ann Lee|text|hello|0|user");
    EXPECT_EQ(text("SELECT raw_metadata FROM bot_messages"), text_message(100, 5, "hello").dump());
    const auto bot = service->get_bot(1);
    EXPECT_EQ(bot->status, "connected");
    EXPECT_FALSE(bot->last_error);
    // A private chat adds a conversation and a subscriber but no group.
    EXPECT_EQ(number("SELECT count(*) FROM bot_groups"), 0);
}

TEST_F(BotPollingTest, each_offset_is_committed_with_its_own_rows) {
    insert_bot(1);
    // Queued before the start, so that one poll returns all three as a single batch.
    fake.queue_updates(kToken, {text_message(10, 1, "a"), text_message(11, 2, "b"), text_message(12, 3, "c")});
    start();
    ASSERT_TRUE(eventually([&] { return announced() == 3; }));
    const auto seen = probe->seen();
    for (std::size_t i = 0; i < 3; ++i) {
        // The announcements must show offsets 11, 12, 13 with 1, 2, 3 messages. A single commit
        // for the whole batch would show 13 and 3 already at the first one.
        EXPECT_EQ(seen[i].offset, static_cast<std::int64_t>(11 + i));
        EXPECT_EQ(seen[i].messages, static_cast<std::int64_t>(1 + i));
    }
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":13,)"));
    EXPECT_EQ(number("SELECT unread_count FROM bot_conversations"), 3);
}

TEST_F(BotPollingTest, a_stop_takes_effect_after_the_update_in_hand_and_the_rest_of_the_batch_comes_again) {
    insert_bot(1);
    fake.queue_updates(kToken, {text_message(10, 1, "a"), text_message(11, 2, "b"), text_message(12, 3, "c")});
    probe->then([this] {
        // Unhooks itself first, so the action runs for the first update only and the worker
        // started later is not stopped again.
        probe->then(nullptr);
        service->stop_worker(1);
    });
    start();
    // The stop is asked for on the worker's own thread, in the middle of an update, so the test
    // has to wait until the worker has gone.
    ASSERT_TRUE(eventually([&] { return service->registered_workers().empty(); }));
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 0; }));
    EXPECT_EQ(announced(), 1u);
    // Only update 10 was finished: its message and offset 11 are in the store, and updates 11 and
    // 12 left no trace.
    EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 11);
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);

    service->start_worker(1);
    // The new worker resumes from the stored offset, and the fake still holds 11 and 12 because no
    // poll has asked for anything beyond them.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":11,)"));
    ASSERT_TRUE(eventually([&] { return announced() == 3; }));
    // Three rows and an unread count of 3 mean that nothing was lost between the two workers and
    // nothing was counted twice.
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 3);
    EXPECT_EQ(number("SELECT unread_count FROM bot_conversations"), 3);
}

// The settings update writes "disabled" and then stops the worker, which may be storing an update just then.
TEST_F(BotPollingTest, a_bot_disabled_during_an_update_stays_disabled) {
    insert_bot(1);
    fake.queue_updates(kToken, {text_message(10, 1, "a"), text_message(11, 2, "b")});
    // The row changes after update 10 is committed and before update 11 is taken, so the offset
    // write for update 11 meets a bot that is already disabled.
    probe->then([this] {
        probe->then(nullptr);
        run("UPDATE telegram_bots SET enabled=0,status='disabled' WHERE id=1");
    });
    start();
    ASSERT_TRUE(eventually([&] { return announced() == 2; }));
    service->stop_worker(1);
    // The offset still moves to 12 for the update in hand. Only the status must keep what the
    // outside writer set.
    EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 12);
    EXPECT_EQ(service->get_bot(1)->status, "disabled");
}

TEST_F(BotPollingTest, an_update_without_an_id_is_handled_and_leaves_the_offset) {
    insert_bot(1);
    // Starts from an error, so that a stray write of "connected" would be visible at the end.
    run("UPDATE telegram_bots SET status='error',last_error='BOT_TIMEOUT'");
    auto update = text_message(0, 1, "no id");
    update.erase("update_id");
    fake.queue_updates(kToken, {update});
    start();
    // At least one and not exactly one: the offset stays at 0, so no later poll tells the fake
    // that this update is done.
    ASSERT_TRUE(eventually([&] { return announced() >= 1; }));
    service->stop_worker(1);
    EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);
    // Only an offset write marks the bot connected, and there was none.
    EXPECT_EQ(service->get_bot(1)->status, "error");
}

TEST_F(BotPollingTest, a_mixed_batch_stores_groups_media_and_edits_and_passes_over_a_bad_update) {
    insert_bot(1);
    // Of the six updates, 200 to 203 are stored and announced, 204 is a membership change that
    // announces nothing, and 205 has no chat and is passed over.
    fake.queue_updates(
        kToken,
        {text_message(200, 1, "first"),
         {{"update_id", 201},
          {"message", {{"message_id", 2}, {"chat", {{"id", -100500}, {"type", "group"}, {"title", "Team"}}},
                       {"from", {{"id", 42}, {"first_name", "Ann"}}}, {"text", "to the team"}}}},
         {{"update_id", 202},
          {"message", {{"message_id", 3}, {"chat", {{"id", 42}, {"type", "private"}}}, {"photo", Json::array()},
                       {"caption", "pic"}}}},
         {{"update_id", 203},
          {"edited_message", {{"message_id", 1}, {"chat", {{"id", 42}, {"type", "private"}}},
                              {"from", {{"id", 42}, {"first_name", "Ann"}}}, {"text", "first, edited"}}}},
         {{"update_id", 204}, {"my_chat_member", {{"chat", {{"id", 42}}}}}},
         {{"update_id", 205}, {"message", {{"message_id", 9}, {"text", "no chat"}}}}});
    start();
    // The second poll goes out only after the whole batch, so once it has arrived the checks below
    // see the final state. Offset 206 shows that the bad update 205 was also moved past.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":206,)"));
    EXPECT_EQ(announced(), 4u);
    EXPECT_EQ(text("SELECT title||'|'||chat_type FROM bot_groups WHERE chat_id='-100500'"), "Team|group");
    EXPECT_EQ(number("SELECT count(*) FROM bot_groups"), 1);
    EXPECT_EQ(text("SELECT content_type||'|'||text FROM bot_messages WHERE message_id='3'"), "photo|pic");
    // The edit does not rewrite the stored message. It changes the conversation's last line and
    // raises its unread count: messages 1 and 3 plus the edit make 3.
    EXPECT_EQ(text("SELECT text FROM bot_messages WHERE chat_id='42' AND message_id='1'"), "first");
    EXPECT_EQ(text("SELECT last_message||'|'||unread_count FROM bot_conversations WHERE chat_id='42'"),
              "first, edited|3");
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 3);
    const auto failures = log_lines("bot_update_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], ::testing::EndsWith("[WARN] bot_update_failed: BOT_UPDATE_INVALID"));
}

TEST_F(BotPollingTest, a_store_failure_is_logged_by_its_code_and_the_bot_goes_on) {
    insert_bot(1);
    // RAISE(ABORT) is reported as a constraint violation, a fault of this row and not of the
    // store. The worker therefore passes over the update, where fail_the_store makes it try again.
    run("CREATE TRIGGER refuse_poison BEFORE INSERT ON bot_messages WHEN NEW.text='poison' "
        "BEGIN SELECT RAISE(ABORT,'poisoned row: refused'); END");
    fake.queue_updates(kToken, {text_message(10, 1, "poison"), text_message(11, 2, "fine")});
    start();
    // The offset moves past the refused update 10 as well; otherwise it would come back with every
    // poll.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":12,)"));
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);
    // Nothing of the refused message stays, not even its conversation's count.
    EXPECT_EQ(text("SELECT last_message||'|'||unread_count FROM bot_conversations"), "fine|1");
    const auto failures = log_lines("bot_update_failed");
    ASSERT_EQ(failures.size(), 1u);
    // The trigger's message is "poisoned row: refused", and only the part before the colon reaches
    // the log.
    EXPECT_THAT(failures[0], ::testing::EndsWith("[WARN] bot_update_failed: poisoned row"));
}

TEST_F(BotPollingTest, a_failed_offset_write_stops_the_batch_and_nothing_is_doubled) {
    insert_bot(1);
    // The trigger refuses only the value 12, the offset that belongs to update 11. Update 10 goes
    // through first with offset 11.
    run("CREATE TRIGGER refuse_offset BEFORE UPDATE OF update_offset ON telegram_bots WHEN NEW.update_offset=12 "
        "BEGIN SELECT RAISE(ABORT,'store gone'); END");
    fake.queue_updates(kToken, {text_message(10, 1, "a"), text_message(11, 2, "b"), text_message(12, 3, "c")});
    start();
    expect_pause(3s);
    // Message "b" is neither stored nor announced, because its rows and its offset are committed
    // together. Update 12 is not tried, since storing it would move the offset past 11.
    EXPECT_EQ(announced(), 1u);
    EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 11);
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);
    EXPECT_EQ(poll_bodies().size(), 1u);
    EXPECT_TRUE(log_lines("bot_update_failed").empty()) << "nothing of the update was done, so nothing failed";

    run("DROP TRIGGER refuse_offset");
    clock->advance(3s);
    // The second poll asks for 11 again and gets the rest of the batch. The third, with 13, shows
    // that both remaining updates went through.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":11,)"));
    EXPECT_THAT(poll_body(3), ::testing::HasSubstr(R"("offset":13,)"));
    EXPECT_EQ(announced(), 3u);
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 3);
    EXPECT_EQ(number("SELECT unread_count FROM bot_conversations"), 3);
}

// An outside writer holds the store's write lock while a message arrives. Each attempt waits out the busy
// time-out in real time before it fails; the back-off between attempts runs on the manual clock.
TEST_F(BotPollingTest, a_message_arriving_while_the_store_is_held_is_stored_once_after_the_release) {
    insert_bot(1);
    start();
    // The worker must have its poll out before the lock is taken, so that the store is busy only
    // for the arriving message and not for the start.
    poll_body(1);
    auto holder = db::Connection::open(database->path());
    ASSERT_TRUE(holder) << holder.error();
    // BEGIN IMMEDIATE takes the write lock at once, without anything having to be written.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    fake.queue_updates(kToken, {text_message(100, 5, "are you open?")});
    // The 40 seconds leave room for the busy time-out, which passes in real time before the worker
    // reaches its one-second pause.
    expect_pause(1s, 40s);
    EXPECT_EQ(holder->query_int("SELECT update_offset FROM telegram_bots WHERE id=1").value_or(-1), 0);
    EXPECT_EQ(holder->query_int("SELECT count(*) FROM bot_messages").value_or(-1), 0);
    EXPECT_EQ(poll_bodies().size(), 1u) << "no poll while the update in hand waits for the store";

    ASSERT_TRUE(holder->exec("ROLLBACK"));
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    EXPECT_EQ(probe->seen()[0].offset, 101);
    EXPECT_EQ(probe->seen()[0].messages, 1);
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":101,)"));
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);
    // An unread count of 1 shows that the failed attempts left nothing behind in the conversation.
    EXPECT_EQ(text("SELECT text||'|'||unread_count FROM bot_messages JOIN bot_conversations USING(bot_id,chat_id)"),
              "are you open?|1");
    EXPECT_EQ(service->get_bot(1)->status, "connected");
    // A busy store is waited for and does not count as a failed update, so nothing is logged under
    // this name.
    EXPECT_TRUE(log_lines("bot_update_failed").empty());
}

TEST_F(BotPollingTest, a_failing_store_is_retried_with_doubling_pauses_up_to_30_seconds_and_no_new_poll) {
    insert_bot(1);
    fail_the_store();
    // The chatless update comes first to show the difference: it is passed over and moves the
    // offset to 11, while the good message after it is held until the store works.
    fake.queue_updates(kToken, {{{"update_id", 10}, {"message", {{"message_id", 9}, {"text", "no chat"}}}},
                                text_message(11, 1, "hello")});
    start();
    // Each pause doubles the one before. After 16 seconds the next would be 32, which is cut to 30
    // and stays there.
    const std::vector<Duration> pauses = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (const auto pause : pauses) {
        SCOPED_TRACE(pause.count());
        ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + pause, 20s));
        const auto bot = service->get_bot(1);
        EXPECT_EQ(bot->status, "error");
        EXPECT_EQ(bot->last_error, "malformed JSON");
        // The undecodable update was passed over; the failed one holds the offset.
        EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 11);
        // The sum is 0 only if both tables are empty, so no attempt left a conversation without
        // its message.
        EXPECT_EQ(number("SELECT count(*) FROM bot_messages") + number("SELECT count(*) FROM bot_conversations"), 0);
        // The worker retries the update it already holds and does not fetch it again.
        EXPECT_EQ(poll_bodies().size(), 1u);
        // The last pause is left running, so the store can be healed while the worker waits.
        // Advancing here would start another attempt against the failing store.
        if (pause != pauses.back()) clock->advance(pause);
    }
    heal_the_store();
    clock->advance(30s);
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":12,)"));
    EXPECT_EQ(service->get_bot(1)->status, "connected");
    EXPECT_FALSE(service->get_bot(1)->last_error);
    EXPECT_EQ(text("SELECT text||'|'||unread_count FROM bot_messages JOIN bot_conversations USING(bot_id,chat_id)"),
              "hello|1");
    const auto failures = log_lines("bot_update_failed");
    // The one line belongs to the chatless update; the seven failed attempts on the other add
    // none.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], ::testing::EndsWith("[WARN] bot_update_failed: BOT_UPDATE_INVALID"));
}

TEST_F(BotPollingTest, a_stop_ends_the_wait_for_the_store_and_the_update_comes_again) {
    insert_bot(1);
    fail_the_store();
    fake.queue_updates(kToken, {text_message(11, 1, "hello")});
    start();
    expect_pause(1s);
    clock->advance(1s);
    // Reaching the second pause shows that the worker is inside its retry loop when the stop
    // comes, and not before its first attempt.
    expect_pause(2s);
    service->stop_worker(1);
    ASSERT_TRUE(eventually([&] { return service->registered_workers().empty(); }));
    // The clock is not advanced after the stop, so only the stop itself can have ended the wait.
    ASSERT_TRUE(eventually([&] { return clock->waiters() == 0; })) << "the pause ended without time passing";
    EXPECT_EQ(number("SELECT update_offset FROM telegram_bots"), 0);
    EXPECT_EQ(announced(), 0u);

    heal_the_store();
    service->start_worker(1);
    // Nothing of update 11 was committed, so the new worker asks from 0 again and receives it once
    // more.
    EXPECT_THAT(poll_body(2), ::testing::HasSubstr(R"("offset":0,)"));
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    EXPECT_THAT(poll_body(3), ::testing::HasSubstr(R"("offset":12,)"));
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 1);
}

TEST_F(BotPollingTest, failed_polls_pause_three_seconds_and_flood_waits_are_honoured_up_to_an_hour) {
    insert_bot(1);
    fake.script(kToken, "getUpdates", FakeBotApi::envelope({{"ok", false}, {"error_code", 409}}, 409), std::nullopt, 1);
    start();
    expect_pause(3s);
    EXPECT_EQ(service->get_bot(1)->status, "error");
    EXPECT_EQ(service->get_bot(1)->last_error, "BOT_WEBHOOK_CONFLICT");
    EXPECT_EQ(poll_bodies().size(), 1u);

    // The requested wait is kept between 3 seconds and one hour: 7 stays 7, 1 is raised to 3, and
    // 99999 is cut to 3600.
    const std::vector<std::pair<std::int64_t, Duration>> floods = {{7, 7s}, {1, 3s}, {99999, 3600s}};
    for (const auto& [asked, pause] : floods) {
        SCOPED_TRACE(asked);
        const auto polls = poll_bodies().size();
        // The answer has to be scripted before the clock moves, because the advance releases the
        // next poll at once.
        fake.script(kToken, "getUpdates",
                    FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", asked}}}}, 429),
                    std::nullopt, 1);
        // Advances exactly to the pending deadline, whatever the previous round left: 3 seconds,
        // then 7, then 3.
        clock->advance(clock->next_deadline().value() - clock->steady_now());
        poll_body(polls + 1);
        expect_pause(pause);
        EXPECT_EQ(service->get_bot(1)->last_error, "BOT_RATE_LIMIT");
    }
    // The error stays through polls without updates and goes with the next update.
    clock->advance(3600s);
    // The fifth poll follows one conflict and three flood answers.
    poll_body(5);
    EXPECT_EQ(service->get_bot(1)->status, "error");
    fake.queue_updates(kToken, {text_message(1, 1, "back")});
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    EXPECT_EQ(service->get_bot(1)->status, "connected");
    EXPECT_FALSE(service->get_bot(1)->last_error);
}

TEST_F(BotPollingTest, a_stop_ends_a_pause_and_a_held_poll_at_once) {
    insert_bot(1);
    fake.script(kToken, "getUpdates", FakeBotApi::envelope({{"ok", false}, {"error_code", 500}}), std::nullopt, 1);
    start();
    expect_pause(3s);
    EXPECT_EQ(service->get_bot(1)->last_error, "BOT_API_ERROR");
    service->stop_worker(1);
    ASSERT_TRUE(eventually([&] { return clock->waiters() == 0; })) << "the pause ended without time passing";
    // The stop ended the pause without letting another poll out.
    EXPECT_EQ(poll_bodies().size(), 1u);

    service->start_worker(1);
    poll_body(2);
    // Waits until the fake holds the poll open, so that the stop meets a request in flight and not
    // one still being sent.
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 1; }));
    service->stop_worker(1);
    // The stop closes the connection at once and does not wait for the poll's own 25-second
    // time-out.
    EXPECT_TRUE(eventually([&] { return fake.open_polls() == 0; })) << "the held poll's connection was closed";
    EXPECT_EQ(poll_bodies().size(), 2u);
}

TEST_F(BotPollingTest, quick_stops_and_starts_never_keep_two_polls_open) {
    insert_bot(1);
    start();
    poll_body(1);
    for (int round = 0; round < 5; ++round) {
        service->stop_worker(1);
        service->start_worker(1);
        // The second start finds a worker already registered and must not add another.
        service->start_worker(1);
    }
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 1; }));
    // A whole round of the live worker is the sign that the stops have settled: an update comes through and
    // the poll after it opens. A worker left over from the stops would have polled alongside by then.
    fake.queue_updates(kToken, {text_message(11, 1, "hello")});
    ASSERT_TRUE(eventually([&] { return announced() == 1; }));
    // Both conditions are needed: offset 12 shows that the newest poll follows the update, and one
    // open poll shows that it is being held with no other beside it.
    ASSERT_TRUE(eventually([&] {
        const auto bodies = poll_bodies();
        return bodies.back().find(R"("offset":12,)") != std::string::npos && fake.open_polls() == 1;
    })) << "the poll after the update never opened";
    EXPECT_EQ(fake.open_polls(), 1u);
    // The count of open polls shows only this moment, while overlaps would also reveal a second
    // poll that came and went earlier.
    EXPECT_EQ(fake.overlaps(), 0);
    EXPECT_EQ(service->registered_workers(), std::vector<std::int64_t>{1});
}

// The detector the stop tests rely on: without it, "no overlap" would prove nothing.
TEST_F(BotPollingTest, the_fake_answers_a_second_open_poll_with_a_conflict_until_the_first_closes) {
    // No bot was inserted, so no worker polls and every getUpdates here is the test's own.
    start();
    const Json parameters = {{"offset", 0}, {"timeout", 25}};
    std::promise<ApiResult> first;
    http::CancelToken first_cancel;
    service->api(kToken, "getUpdates", parameters, [&](ApiResult result) { first.set_value(std::move(result)); },
                 first_cancel);
    // The first poll must be held before the second is sent, or the order in which they arrive
    // would be open.
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 1; }));
    std::promise<ApiResult> second;
    service->api(kToken, "getUpdates", parameters, [&](ApiResult result) { second.set_value(std::move(result)); });
    const auto conflict = second.get_future().get();
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, "BOT_WEBHOOK_CONFLICT");
    EXPECT_EQ(fake.overlaps(), 1);
    first_cancel.cancel();
    // A cancelled call still reports back, with a failure. The get() depends on that, since it
    // waits without a limit.
    EXPECT_FALSE(first.get_future().get());
    // The fake has to notice the closed connection first; a third poll sent earlier would be
    // refused like the second.
    EXPECT_TRUE(eventually([&] { return fake.open_polls() == 0; }));
    fake.queue_updates(kToken, {text_message(1, 1, "x")});
    std::promise<ApiResult> third;
    service->api(kToken, "getUpdates", parameters, [&](ApiResult result) { third.set_value(std::move(result)); });
    const auto batch = third.get_future().get();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->size(), 1u);
    // Still 1, so the third poll was not taken for an overlap.
    EXPECT_EQ(fake.overlaps(), 1);
    ASSERT_EQ(fake.batches().size(), 1u);
    EXPECT_EQ(fake.batches()[0].ids, std::vector<std::int64_t>{1});
}

TEST_F(BotPollingTest, a_missing_keychain_item_shows_on_the_bot_and_nothing_polls) {
    insert_bot(1);
    // Takes away the token that insert_bot filed, while the row goes on pointing to r1.
    ASSERT_TRUE(secrets::remove(secrets::kBotService, "r1"));
    start();
    // The worker ends by itself, with no stop call and no retry.
    ASSERT_TRUE(eventually([&] { return service->registered_workers().empty(); }));
    EXPECT_EQ(service->get_bot(1)->status, "error");
    EXPECT_EQ(service->get_bot(1)->last_error, "The protected credential has not been configured.");
    EXPECT_TRUE(poll_bodies().empty());
}

TEST_F(BotPollingTest, a_restore_stops_every_worker_and_starts_none) {
    insert_bot(1);
    insert_bot(2, true, "222:AAbarTokenSecret0000002");
    // The fake has to know the second token as well, or that bot's polls would not be held open.
    fake.add_token("222:AAbarTokenSecret0000002", {{"id", 2}});
    const auto backup = dir.path() / "saved.qpbbackup";
    ASSERT_TRUE(reports::create_backup(*database, backup));
    start();
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 2; }));
    auto restored = reports::restore_backup(*database, backup);
    ASSERT_TRUE(restored) << restored.error();
    // Checked without waiting: the workers must be unregistered by the time the restore returns.
    EXPECT_TRUE(service->registered_workers().empty());
    EXPECT_TRUE(eventually([&] { return fake.open_polls() == 0; }));
    // Even an explicit start has no effect once the restore has run.
    service->start_worker(1);
    EXPECT_TRUE(service->registered_workers().empty());
}

TEST_F(BotPollingTest, shutdown_ends_every_held_poll_and_no_worker_starts_after_it) {
    // Each bot has its own token, so five polls can be held side by side without conflicting.
    for (std::int64_t id = 1; id <= 5; ++id) {
        const auto token = std::to_string(id) + ":AAbarTokenSecret000000" + std::to_string(id);
        fake.add_token(token, {{"id", id}});
        insert_bot(id, true, token);
    }
    start();
    ASSERT_TRUE(eventually([&] { return fake.open_polls() == 5; }));
    service->shutdown();
    // No waiting here: shutdown must not return before the workers are unregistered and have
    // stopped running. Only the fake may notice the closed connections a little later.
    EXPECT_TRUE(service->registered_workers().empty());
    EXPECT_EQ(service->running_workers(), 0u);
    EXPECT_TRUE(eventually([&] { return fake.open_polls() == 0; }));
    service->start_worker(1);
    EXPECT_TRUE(service->registered_workers().empty());
}

TEST_F(BotPollingTest, store_outgoing_writes_the_sent_message_and_moves_the_conversation) {
    insert_bot(1, false);
    // The conversation has to exist beforehand, because store_outgoing updates its last message
    // but does not create one.
    run("INSERT INTO bot_conversations(bot_id,chat_id,title,last_message) VALUES (1,'42','Ann','earlier')");
    start();
    // With no text field the caption becomes the text, and the content type is still "text".
    const Json sent = {{"message_id", 77}, {"chat", {{"id", 42}}}, {"caption", "a caption"}};
    const auto stored = service->store_outgoing(1, "42", sent, "rule");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->message_id, "77");
    EXPECT_EQ(stored->sender_name, "QuillPoster");
    EXPECT_TRUE(stored->is_outgoing);
    EXPECT_EQ(stored->content_type, "text");
    EXPECT_EQ(stored->text, "a caption");
    EXPECT_EQ(stored->sent_by, "rule");
    // The stamp comes from simulated time, which this test does not advance, so it can be compared
    // exactly.
    EXPECT_EQ(stored->created_at, "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(text("SELECT sender_name||'|'||is_outgoing||'|'||content_type||'|'||text||'|'||sent_by||'|'||raw_metadata "
                   "FROM bot_messages WHERE message_id='77'"),
              "QuillPoster|1|text|a caption|rule|" + sent.dump());
    EXPECT_EQ(text("SELECT last_message FROM bot_conversations"), "a caption");

    // The same message again replaces its row; a chat without a conversation gets none.
    ASSERT_TRUE(service->store_outgoing(1, "42", {{"message_id", 77}, {"text", "again"}}, "ai"));
    EXPECT_EQ(text("SELECT text||'|'||sent_by FROM bot_messages WHERE message_id='77'"), "again|ai");
    // A text that is not a string is stored as empty. Without a message id a UUID is generated: 32
    // hex digits and 4 hyphens make 36 characters.
    const auto without_id = service->store_outgoing(1, "9", {{"text", 5}}, "user");
    ASSERT_TRUE(without_id);
    EXPECT_EQ(without_id->message_id.size(), 36u);
    EXPECT_EQ(without_id->text, "");
    EXPECT_EQ(number("SELECT count(*) FROM bot_conversations"), 1);
    // One row for message 77, replaced and not added to, and one for the message with the
    // generated id.
    EXPECT_EQ(number("SELECT count(*) FROM bot_messages"), 2);
}

}  // namespace
}  // namespace qp::bots
