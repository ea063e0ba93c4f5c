// The rule runner against a real store, with an in-process Telegram that records what it was asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "auto_reply/runner.hpp"
#include "common/manual_clock.hpp"
#include "platform/recording_desktop.hpp"
#include "support/fault_capture.hpp"
#include "support/store_fixture.hpp"
#include "telegram/td_values.hpp"

namespace qp::auto_reply {
namespace {

struct Sent {
    std::string kind;  // "text" or "file"
    std::string chat_id;
    std::string content;  // the text, or the file's path
};

class FakeTelegram final : public telegram::MessageSender, public telegram::ChatReader {
public:
    Result<std::string> send_campaign_text(std::int64_t, const std::string& chat_id,
                                           const std::string& text) const override {
        return record("text", chat_id, text);
    }
    Result<std::string> send_campaign_attachment(std::int64_t, const std::string& chat_id, const std::string& path,
                                                 const std::string&, const std::string&) const override {
        return record("file", chat_id, path);
    }
    Status cancel_message(std::int64_t, const std::string&, const std::string&) const override { return ok(); }
    Result<Json> chat(std::int64_t, std::int64_t) const override { return fail("not used"); }
    Result<Json> user(std::int64_t, std::int64_t) const override { return fail("not used"); }
    Result<telegram::ChatContext> auto_reply_chat_context(std::int64_t, const std::string& chat_id) const override {
        std::lock_guard lock(mutex_);
        ++lookups_;
        const auto it = chats_.find(chat_id);
        if (it == chats_.end()) return fail("AUTO_REPLY_CHAT_UNSUPPORTED");
        return it->second;
    }

    void add_chat(const std::string& id, const std::string& kind, const std::string& title) {
        chats_[id] = telegram::ChatContext{kind, title};
    }
    // `delivered`: the message goes out and the refusal comes after it, as when the wait for Telegram's
    // verdict runs out but the message arrives.
    void refuse_with(std::string error, bool delivered = false) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(error);
        delivered_ = delivered;
    }
    void accept() {
        std::lock_guard lock(mutex_);
        refusal_.reset();
        delivered_ = false;
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int lookups() const {
        std::lock_guard lock(mutex_);
        return lookups_;
    }

private:
    Result<std::string> record(const char* kind, const std::string& chat_id, const std::string& content) const {
        std::lock_guard lock(mutex_);
        if (refusal_ && !delivered_) return fail(*refusal_);
        sent_.push_back({kind, chat_id, content});
        if (refusal_) return fail(*refusal_);
        return std::to_string(5000 + sent_.size());
    }

    mutable std::mutex mutex_;
    std::map<std::string, telegram::ChatContext> chats_;
    std::optional<std::string> refusal_;
    bool delivered_ = false;
    mutable std::vector<Sent> sent_;
    mutable int lookups_ = 0;
};

constexpr const char* kPrivateChat = "777";
constexpr const char* kOtherPrivateChat = "778";
constexpr const char* kGroup = "-100123";

class RunnerTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) "
             "VALUES (1, 'u-1', 'Shop', '/tmp/a')");
        if (const char* zone = std::getenv("TZ")) previous_zone_ = zone;
        ::setenv("TZ", "Asia/Kuala_Lumpur", 1);
        ::tzset();
        telegram->add_chat(kPrivateChat, "private", "Alice");
        telegram->add_chat(kOtherPrivateChat, "private", "Bob");
        telegram->add_chat(kGroup, "group", "Buyers");
        auto opened = logging::DiagnosticLogger::initialize(data_directory());
        ASSERT_TRUE(opened) << opened.error();
        logger.emplace(*opened);
    }

    void TearDown() override {
        if (previous_zone_) {
            ::setenv("TZ", previous_zone_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // 2025-06-02 12:00 in Kuala Lumpur, a Monday.
    static SystemTime monday_noon() { return std::chrono::system_clock::from_time_t(1748836800); }

    RunnerContext context() const { return RunnerContext{db(), telegram, telegram, *logger, &events, clock}; }

    std::int64_t add_rule(const std::string& trigger_type, const std::string& trigger, const std::string& reply,
                          const std::string& chat_types = R"(["private"])", const std::string& groups = "[]",
                          std::int64_t cooldown = 60, const std::string& schedule = "{}",
                          const std::string& away = "", const std::string& manifest = "[]") {
        auto connection = db().connect();
        EXPECT_TRUE(connection);
        auto statement = connection->prepare(
            "INSERT INTO auto_reply_rules (name, account_id, trigger_type, trigger_text, reply_message, chat_types, "
            "selected_group_ids, cooldown_seconds, schedule, away_message, attachment_manifest, updated_at) VALUES "
            "(?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, datetime('now', ?11))");
        EXPECT_TRUE(statement);
        statement->bind(1, "rule " + trigger)
            .bind(2, trigger_type)
            .bind(3, trigger)
            .bind(4, reply)
            .bind(5, chat_types)
            .bind(6, groups)
            .bind(7, cooldown)
            .bind(8, schedule)
            .bind(9, away)
            .bind(10, manifest)
            .bind(11, "+" + std::to_string(++rules_made_) + " seconds");
        EXPECT_TRUE(statement->run());
        return connection->last_insert_rowid();
    }

    void receive(const std::string& chat_id, const std::string& message_id, const std::string& text) {
        process_incoming(context(), IncomingAutoReply{1, chat_id, message_id, text});
    }

    std::string activity(const std::string& where = "1") const {
        return query_text("SELECT COALESCE(group_concat(rule_id || '/' || chat_id || '/' || outcome || '/' || detail "
                          "|| '/' || COALESCE(sent_message_id, '-'), ' '), '') FROM (SELECT * FROM "
                          "auto_reply_activity WHERE " + where + " ORDER BY id)");
    }
    std::int64_t cooldown_rows() const { return query_int("SELECT COUNT(*) FROM auto_reply_cooldowns"); }

    std::string log_text() const {
        std::ifstream in(logger->path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<FakeTelegram> telegram = std::make_shared<FakeTelegram>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(monday_noon());
    mutable platform::RecordingEvents events;
    std::optional<logging::DiagnosticLogger> logger;
    int rules_made_ = 0;
    std::optional<std::string> previous_zone_;
};

TEST_F(RunnerTest, a_matching_message_is_answered_once_and_then_cools_down) {
    const auto rule = add_rule("exact", "PRICE", "Price list: *bold*");
    receive(kPrivateChat, "11", "  price ");
    ASSERT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(telegram->sent()[0].content, "Price list: *bold*");
    EXPECT_EQ(activity(), std::to_string(rule) + "/777/replied//5001");
    EXPECT_EQ(cooldown_rows(), 1);
    const auto emitted = events.events();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].name, "auto-reply-activity");
    std::vector<std::string> keys;
    for (const auto& [key, value] : emitted[0].payload.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ruleId", "ruleName", "accountId", "accountLabel", "chatId",
                                              "chatTitle", "outcome", "detail", "sentMessageId", "createdAt"}));
    EXPECT_EQ(emitted[0].payload["chatTitle"], "Alice");
    EXPECT_EQ(emitted[0].payload["accountLabel"], "Shop");
    EXPECT_EQ(emitted[0].payload["sentMessageId"], "5001");

    receive(kPrivateChat, "12", "PRICE");
    EXPECT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(activity("incoming_message_id = '12'"), std::to_string(rule) + "/777/cooldown/COOLDOWN_ACTIVE/-");

    // The same message handed over again writes nothing and says nothing.
    receive(kPrivateChat, "11", "price");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM auto_reply_activity"), 2);
    EXPECT_EQ(events.events().size(), 2u);
}

// A window that cannot be told of the activity changes nothing for the reply or its row, and the fault
// leaves its line in the log.
TEST_F(RunnerTest, an_activity_event_that_throws_leaves_the_reply_and_an_error_line) {
    struct ThrowingEvents final : platform::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("the window is gone"); }
    } throwing;
    test::FaultCapture faults;
    const auto rule = add_rule("exact", "PRICE", "Price list");
    process_incoming(RunnerContext{db(), telegram, telegram, *logger, &throwing, clock},
                     IncomingAutoReply{1, kPrivateChat, "11", "price"});
    ASSERT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(activity(), std::to_string(rule) + "/777/replied//5001");
    const auto lines = faults.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "job_failed");
    EXPECT_EQ(lines[0].message, "The event auto-reply-activity: the window is gone");
}

TEST_F(RunnerTest, the_first_rule_whose_scope_admits_the_chat_answers_and_the_others_write_nothing) {
    const auto private_rule = add_rule("exact", "PRICE", "private answer");
    const auto group_rule = add_rule("contains", "price", "group answer", R"(["selected_groups"])", R"(["-100123"])");
    receive(kGroup, "21", "price?");
    receive(kOtherPrivateChat, "22", "Price");
    const auto sent = telegram->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].chat_id, kGroup);
    EXPECT_EQ(sent[0].content, "group answer");
    EXPECT_EQ(sent[1].chat_id, kOtherPrivateChat);
    EXPECT_EQ(sent[1].content, "private answer");
    EXPECT_EQ(activity(), std::to_string(group_rule) + "/-100123/replied//5001 " + std::to_string(private_rule) +
                              "/778/replied//5002");
}

// Rules are read afresh for every message: a change saved between two messages is what the second sees.
TEST_F(RunnerTest, a_rule_change_between_two_messages_is_seen_by_the_second) {
    const struct {
        const char* name;
        const char* change;
        const char* second_text;
        std::vector<std::string> replies;  // to the first message ("old"), then to the second
    } cases[] = {
        {"reply edited", "UPDATE auto_reply_rules SET reply_message = 'new'", "price", {"old", "new"}},
        {"rule disabled", "UPDATE auto_reply_rules SET enabled = 0", "price", {"old"}},
        {"trigger changed", "UPDATE auto_reply_rules SET trigger_text = 'cost', reply_message = 'new'",
         "cost", {"old", "new"}},
        {"rule added",
         "INSERT INTO auto_reply_rules (name, account_id, trigger_type, trigger_text, reply_message, chat_types, "
         "cooldown_seconds, updated_at) VALUES ('added', 1, 'exact', 'cost', 'new', '[\"private\"]', 0, "
         "datetime('now', '+1 day'))",
         "cost", {"old", "new"}},
    };
    int message = 100;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        exec("DELETE FROM auto_reply_rules");
        const auto before = telegram->sent().size();
        add_rule("exact", "price", "old", R"(["private"])", "[]", 0);
        receive(kPrivateChat, std::to_string(++message), "price");
        exec(each.change);
        receive(kPrivateChat, std::to_string(++message), each.second_text);
        std::vector<std::string> replies;
        const auto sent = telegram->sent();
        for (auto i = before; i < sent.size(); ++i) replies.push_back(sent[i].content);
        EXPECT_EQ(replies, each.replies);
    }
}

TEST_F(RunnerTest, a_message_matching_no_rule_costs_no_chat_lookup) {
    add_rule("exact", "PRICE", "answer");
    receive(kPrivateChat, "31", "hello");
    EXPECT_EQ(telegram->lookups(), 0);
    EXPECT_EQ(activity(), "");
}

TEST_F(RunnerTest, outside_business_hours_the_away_message_or_nothing_is_sent) {
    // The window opens two hours from now, every day.
    const std::string away_schedule =
        R"({"enabled":true,"days":[1,2,3,4,5,6,7],"startTime":"14:00","endTime":"18:00","outsideAction":"away"})";
    const auto away = add_rule("exact", "hours", "normal answer", R"(["private"])", "[]", 60, away_schedule,
                               "We are closed");
    receive(kPrivateChat, "41", "HOURS");
    ASSERT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(telegram->sent()[0].content, "We are closed");
    EXPECT_EQ(activity(), std::to_string(away) + "/777/away_replied//5001");
    EXPECT_EQ(cooldown_rows(), 1);
    receive(kPrivateChat, "42", "hours");
    EXPECT_EQ(activity("incoming_message_id = '42'"), std::to_string(away) + "/777/cooldown/COOLDOWN_ACTIVE/-");

    const std::string ignore_schedule =
        R"({"enabled":true,"days":[1,2,3,4,5,6,7],"startTime":"14:00","endTime":"18:00","outsideAction":"ignore"})";
    const auto ignoring = add_rule("exact", "closed", "normal answer", R"(["private"])", "[]", 60, ignore_schedule,
                                   "We are closed");
    // A blank away message is nothing to send either.
    const auto blank = add_rule("exact", "blank", "normal answer", R"(["private"])", "[]", 60, away_schedule, "   ");
    receive(kPrivateChat, "43", "closed");
    receive(kPrivateChat, "44", "blank");
    EXPECT_EQ(activity("incoming_message_id IN ('43', '44')"),
              std::to_string(ignoring) + "/777/ignored/OUTSIDE_BUSINESS_HOURS/- " + std::to_string(blank) +
                  "/777/ignored/OUTSIDE_BUSINESS_HOURS/-");
    EXPECT_EQ(telegram->sent().size(), 1u);

    // Two hours later the window is open and the normal answer goes out.
    clock->advance(std::chrono::hours(2));
    receive(kPrivateChat, "45", "closed");
    EXPECT_EQ(telegram->sent().back().content, "normal answer");
}

TEST_F(RunnerTest, attachments_are_sent_only_from_outside_the_data_directory) {
    const auto outside = dir.path() / "price-list.pdf";
    std::ofstream(outside) << "pdf";
    const auto manifest = [](const std::filesystem::path& path) {
        return Json::array({Json{{"path", path.string()}, {"name", "list"}, {"caption", ""}, {"mediaType", "pdf"}}})
            .dump();
    };
    const auto rule = add_rule("exact", "file", "  ", R"(["private"])", "[]", 0, "{}", "", manifest(outside));
    receive(kPrivateChat, "51", "file");
    ASSERT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(telegram->sent()[0].kind, "file");
    EXPECT_EQ(activity(), std::to_string(rule) + "/777/replied//5001");

    // The file replaced by a link to the live database: refused before anything is sent.
    std::filesystem::remove(outside);
    std::filesystem::create_symlink(db().path(), outside);
    receive(kPrivateChat, "52", "file");
    EXPECT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(activity("incoming_message_id = '52'"), std::to_string(rule) + "/777/failed/AUTO_REPLY_SEND_FAILED/-");
    EXPECT_NE(log_text().find("[ERROR] auto_reply_failed: Automatic reply processing failed"), std::string::npos);
}

TEST_F(RunnerTest, a_refused_send_records_a_short_code_logs_a_fixed_message_and_starts_no_cooldown) {
    struct Case {
        const char* refusal;
        const char* detail;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"CONTACT_SYNC_RATE_LIMITED:35", "TELEGRAM_RATE_LIMITED", "Telegram rate limit"},
        {"Telegram DISCONNECTED", "TELEGRAM_NOT_CONNECTED", "Automatic reply processing failed"},
        {"A required QuillPoster update must be installed before sending or automation can continue.",
         "AUTO_REPLY_SEND_FAILED", "Automatic reply processing failed"},
    };
    const auto rule = add_rule("exact", "price", "answer");
    int message = 60;
    for (const auto& c : cases) {
        telegram->refuse_with(c.refusal);
        const auto id = std::to_string(++message);
        receive(kPrivateChat, id, "price");
        EXPECT_EQ(activity("incoming_message_id = '" + id + "'"),
                  std::to_string(rule) + "/777/failed/" + c.detail + "/-");
        EXPECT_NE(log_text().find(std::string("[ERROR] auto_reply_failed: ") + c.log + "\n"), std::string::npos)
            << c.refusal;
        EXPECT_EQ(log_text().find(c.refusal), std::string::npos) << "the error text itself reached the log";
    }
    EXPECT_EQ(cooldown_rows(), 0);
}

// A reply that may have reached the customer starts the cooldown, whatever its outcome reads, so the
// next message of the chat is not answered again; a refusal before Telegram starts none.
TEST_F(RunnerTest, a_send_that_may_have_reached_the_customer_starts_the_cooldown) {
    struct Case {
        const char* name;
        std::optional<std::string> refusal;
        bool delivered;
        const char* outcome;
        bool cooldown;
    };
    const std::vector<Case> cases = {
        {"sent", std::nullopt, true, "replied/", true},
        {"time-out, then delivered", telegram::kRequestTimeout, true, "failed/AUTO_REPLY_SEND_FAILED", true},
        {"time-out, never delivered", telegram::kRequestTimeout, false, "failed/AUTO_REPLY_SEND_FAILED", true},
        {"rate limited", "CONTACT_SYNC_RATE_LIMITED:35", false, "failed/TELEGRAM_RATE_LIMITED", false},
        {"not connected", "Telegram NOT_READY", false, "failed/TELEGRAM_NOT_CONNECTED", false},
        {"update gate", "A required QuillPoster update must be installed before sending or automation can continue.",
         false, "failed/AUTO_REPLY_SEND_FAILED", false},
    };
    add_rule("exact", "price", "answer", R"(["private"])", "[]", 600);
    int message = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM auto_reply_cooldowns");
        if (c.refusal) telegram->refuse_with(*c.refusal, c.delivered);
        else telegram->accept();
        const auto first = std::to_string(++message);
        receive(kPrivateChat, first, "price");
        const auto activity_of = [&](const std::string& id) {
            return query_text("SELECT outcome||'/'||detail FROM auto_reply_activity WHERE incoming_message_id='" + id +
                              "'");
        };
        EXPECT_EQ(activity_of(first), c.outcome);
        EXPECT_EQ(cooldown_rows(), c.cooldown ? 1 : 0);

        // The next message of that chat within the cooldown sends nothing when the first may have reached.
        telegram->accept();
        const auto before = telegram->sent().size();
        const auto second = std::to_string(++message);
        receive(kPrivateChat, second, "price");
        EXPECT_EQ(activity_of(second), c.cooldown ? "cooldown/COOLDOWN_ACTIVE" : "replied/");
        EXPECT_EQ(telegram->sent().size(), before + (c.cooldown ? 0 : 1));
    }
}

TEST_F(RunnerTest, cooldowns_count_whole_seconds_by_the_database_clock) {
    const auto rule = add_rule("exact", "price", "answer", R"(["private"])", "[]", 60);
    AutoReplyRule cooling;
    cooling.id = rule;
    cooling.cooldown_seconds = 60;
    for (const auto& [age, active] : std::vector<std::pair<int, bool>>{{59, true}, {60, false}, {0, true}}) {
        // The row's time and the check's both come from the database's clock; a second that turns between
        // the two would age the row by one, so a case is only judged when both fell in the same second.
        Result<bool> answer = fail("not checked");
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto before = query_int("SELECT CAST(strftime('%s', 'now') AS INTEGER)");
            exec("INSERT OR REPLACE INTO auto_reply_cooldowns (rule_id, account_id, chat_id, last_replied_at) VALUES (" +
                 std::to_string(rule) + ", 1, '777', datetime('now', '-" + std::to_string(age) + " seconds'))");
            answer = cooldown_active(db(), cooling, 1, kPrivateChat);
            if (query_int("SELECT CAST(strftime('%s', 'now') AS INTEGER)") == before) break;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, active) << age << " seconds after the reply";
    }
    // Another chat, and a rule without a cooldown, are never cooling down.
    EXPECT_FALSE(*cooldown_active(db(), cooling, 1, kOtherPrivateChat));
    cooling.cooldown_seconds = 0;
    EXPECT_FALSE(*cooldown_active(db(), cooling, 1, kPrivateChat));
}

TEST_F(RunnerTest, messages_of_one_conversation_handled_at_once_are_answered_once) {
    add_rule("exact", "price", "answer", R"(["private"])", "[]", 1800);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] { receive(kPrivateChat, std::to_string(100 + i), "price"); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(telegram->sent().size(), 1u);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM auto_reply_activity WHERE outcome = 'replied'"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM auto_reply_activity WHERE outcome = 'cooldown'"), 7);
}

}  // namespace
}  // namespace qp::auto_reply
