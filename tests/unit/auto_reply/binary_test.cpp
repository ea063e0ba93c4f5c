// The automatic replies of the whole application, started headless through scripts/qp beside the TDLib
// double with two accounts signed in: the commands over the bridge and the runner end to end.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "db/database.hpp"
#include "fakes/tdlib/fake_tdlib_control.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"
#include "telegram/account_store.hpp"

namespace qp::auto_reply {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::run;
using test::shell_quote;
using nlohmann::json;

// The launcher's path, quoted because the tests glue it into shell command lines; a source
// directory with a blank in its name would otherwise split into two words.
std::string qp() { return shell_quote(fs::path(QP_SOURCE_DIR) / "scripts" / "qp"); }

// A file that cannot be opened gives an empty string, so a search in the result finds nothing
// instead of throwing.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Reads the kernel's own figure from Linux procfs. The label "Threads:" is eight characters long,
// so substr(8) leaves a tab and the number, and stoi skips the tab. The result is -1 when the
// process is gone or the line is absent, which is why the burst test first asserts a positive
// count.
int thread_count(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Telegram user ids of the two local accounts. SetUp writes them to the stored profiles and gives
// the same ids to the double's clients, and the two must agree for a message from kUserTwo to be
// known as coming from one of our own accounts.
constexpr std::int64_t kUserOne = 1001;
constexpr std::int64_t kUserTwo = 1002;

// Each test has its own fixture object, and so its own home directory, application process, event
// listener and control connection. Rules, cooldowns and activity counts therefore start from
// nothing in each test.
class BinaryTest : public ::testing::Test {
protected:
    // The folder below XDG_DATA_HOME where the application finds its database. SetUp fills it
    // before the start, and the tests later read the log and the database from it.
    fs::path data() const { return home.path() / "com.quillpost.desktop"; }
    // Goes in front of each command line, so that start, events, invoke and stop all reach the
    // same instance and the same socket. The assignments hold for that one command and leave the
    // environment of the test process alone. The closing blank separates them from the program's
    // path.
    std::string env() const {
        return "XDG_DATA_HOME=" + shell_quote(home.path()) + " " + fake_tdlib::kControlVariable + "=" +
               shell_quote(home.path() / "fake.sock") + " ";
    }

    // The steps depend on each other: profiles before the start, the listener before any message,
    // both clients before they are addressed, and stored connections before a test sends anything.
    // A failed ASSERT skips the test body, but TearDown still runs.
    void SetUp() override {
        // Two accounts signed in earlier: their profiles are stored before the application starts.
        auto database = db::Database::initialize(data());
        ASSERT_TRUE(database) << database.error();
        telegram::AccountStore accounts(*database);
        // The uuid also names the account's session directory, and the user id is stored as
        // decimal text.
        for (const auto& [uuid, label, user] :
             {std::tuple{"11111111-2222-4333-8444-555555555555", "Shop", kUserOne},
              std::tuple{"66666666-7777-4888-9999-aaaaaaaaaaaa", "Desk", kUserTwo}}) {
            auto row = accounts.create(uuid, 12345, label, (data() / "telegram" / uuid).string());
            ASSERT_TRUE(row) << row.error();
            ASSERT_TRUE(accounts.update_profile(row->id, std::to_string(user), label, std::nullopt, std::nullopt));
            // Kept in creation order, so index 0 is "Shop", the account that rule_input assigns
            // its rules to.
            account_ids.push_back(row->id);
        }

        const auto start = run(env() + qp() + " start --fake-telegram");
        ASSERT_EQ(start.status, 0) << start.text;
        started_ = true;
        // The pid is the last line of the start output. The search begins at size() - 2 to step
        // over the final newline and finds the newline before the last line. With "ready\n4711\n"
        // it stops at index 5, and the number is read from index 6. If there is only one line,
        // npos + 1 wraps to 0 and the whole text is read.
        pid_ = std::stoi(start.text.substr(start.text.find_last_of('\n', start.text.size() - 2) + 1));
        // The listener runs in the background with its output going to the file, so the only text
        // that comes back is the process id printed by echo $!. It starts before there is a rule,
        // so the file holds the activity events from the first one on.
        const auto events = run(env() + qp() + " events > " + shell_quote(home.path() / "events.jsonl") +
                                " & echo $!");
        listener_ = std::stoi(events.text);

        ASSERT_EQ(run(env() + qp() + " invoke telegram_runtime_status").status, 0);
        control = std::make_unique<fake_tdlib::Control>((home.path() / "fake.sock").string());
        // Both clients must be there before the list is read, because the loop below takes entries
        // 0 and 1 without a check.
        ASSERT_TRUE(eventually([&] { return control->call({{"op", "clients"}})["clients"].size() == 2; }));
        const auto clients = control->call({{"op", "clients"}})["clients"];
        // The clients start in the order of the stored accounts.
        const std::int64_t users[] = {kUserOne, kUserTwo};
        for (int i = 0; i < 2; ++i) {
            const int client = clients[i]["id"];
            // The state is set before the update is emitted, so the double already holds the ready
            // login and the user when the runtime learns of the connection.
            control->call({{"op", "set_state"}, {"client_id", client}, {"auth", "Ready"},
                           {"connection", "connectionStateReady"},
                           {"user", {{"user", {{"id", users[i]}, {"first_name", "Me"}}}}}});
            control->call({{"op", "emit"}, {"client_id", client},
                           {"update", {{"@type", "updateConnectionState"},
                                       {"state", {{"@type", "connectionStateReady"}}}}}});
        }
        // Two private chats and one supergroup that is not a channel. With two private chats a
        // test can show that a cooldown in one leaves the other free, and the supergroup is the
        // target for selected_groups.
        for (const auto& chat :
             {json{{"@type", "chat"}, {"id", 777}, {"title", "Alice"}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", 777}}}},
              json{{"@type", "chat"}, {"id", 778}, {"title", "Bob"}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", 778}}}},
              json{{"@type", "chat"}, {"id", -100123}, {"title", "Buyers"},
                   {"type", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", 123}, {"is_channel", false}}}}}) {
            control->call({{"op", "add_chat"}, {"chat", chat}});
        }
        // The runtime answers messages dated from the moment it saw each connection come up.
        db::Database store(data() / db::kDatabaseFileName);
        // Polls the application's database file from this process. The stored state is the outward
        // sign that the emitted update has been handled for that account; the id is printed if one
        // of them never gets there.
        for (const auto id : account_ids) {
            ASSERT_TRUE(eventually([&] {
                const auto row = telegram::AccountStore(store).find(id);
                return row && row->connection_state == "connected";
            })) << id;
        }
    }

    // Also runs after a SetUp that stopped halfway, so both steps are guarded. The check on
    // listener_ matters: kill with -1, its initial value, would signal every process the user may
    // signal.
    void TearDown() override {
        if (listener_ > 0) kill(listener_, SIGTERM);
        if (started_) run(env() + qp() + " stop");
    }

    // The arguments travel as one quoted JSON word, so blanks, quotes and non-ASCII text reach the
    // command unchanged.
    test::Output invoke(const std::string& name, const json& args = json::object()) {
        return run(env() + qp() + " invoke " + name + " " + shell_quote(args.dump()));
    }
    // For commands that should succeed. After a failure the output is reported and null returned,
    // without trying to parse an error text as JSON. Null alone is no sign of failure, as deleting
    // a rule also answers null.
    json answer(const std::string& name, const json& args = json::object()) {
        const auto out = invoke(name, args);
        EXPECT_EQ(out.status, 0) << name << " " << args.dump() << ": " << out.text;
        return out.status == 0 ? json::parse(out.text) : json();
    }
    // For commands that should fail. The trailing newlines are cut so that the text can be
    // compared with the exact error code.
    std::string refusal(const std::string& name, const json& args) {
        const auto out = invoke(name, args);
        EXPECT_NE(out.status, 0) << name << " " << args.dump() << " answered " << out.text;
        auto text = out.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // A complete, enabled rule for the first account in private chats; tests overwrite what they
    // need. The cooldown of 60 seconds is long enough for a second message sent straight
    // afterwards to fall within it.
    json rule_input(const std::string& name, const std::string& type, const std::string& trigger,
                    const std::string& reply) const {
        return json{{"name", name}, {"enabled", true}, {"accountId", account_ids[0]}, {"triggerType", type},
                    {"triggerText", trigger}, {"replyMessage", reply}, {"attachment", nullptr},
                    {"chatTypes", {"private"}}, {"selectedGroupIds", json::array()}, {"businessHours", json::object()},
                    {"awayMessage", ""}, {"cooldownSeconds", 60}};
    }

    // A new text from a stranger (or from the given user), dated now.
    void incoming(std::int64_t chat, std::int64_t id, const std::string& text, std::int64_t from = 4242) {
        // The default sender 4242 is neither kUserOne nor kUserTwo. Callers choose the message id,
        // since handing over the same id twice is how a repeated delivery is played.
        control->call({{"op", "incoming_message"}, {"chat_id", chat},
                       {"message", {{"@type", "message"}, {"id", id}, {"is_outgoing", false},
                                    {"date", static_cast<std::int64_t>(std::time(nullptr))},
                                    {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", from}}},
                                    {"content", {{"@type", "messageText"},
                                                 {"text", {{"@type", "formattedText"}, {"text", text},
                                                           {"entities", json::array()}}}}}}}});
    }

    // Asks for 200 rows, the most the command returns; without a limit it would stop at 50.
    json activity() { return answer("list_auto_reply_activity", {{"limit", 200}}); }
    // Waits for the activity row of one incoming message (none shows as null after the wait).
    json activity_of(std::int64_t rule, const std::string& chat, std::size_t rows) {
        // The rows argument is the total over all rules and chats, not the number for this rule.
        // Once that many rows exist, the first match in the newest-first list is taken, so an
        // older row of the same rule and chat never hides the newer one. If the total is reached
        // without a match, null comes back at once, which lets a test assert that a rule stayed
        // silent.
        json found;
        eventually([&] {
            const auto list = activity();
            if (list.size() < rows) return false;
            for (const auto& row : list) {  // newest first
                if (found.is_null() && row["ruleId"] == rule && row["chatId"] == chat) found = row;
            }
            return true;
        });
        return list_head_ = found;
    }
    // Counts requests as they reach the double, whether answered, refused or held back; the burst
    // test relies on seeing a held one.
    std::size_t sends() { return control->requests("sendMessage").size(); }

    // Declared first and so destroyed last, after the control connection whose socket lies in this
    // directory.
    test::TempDir home;
    std::vector<std::int64_t> account_ids;
    std::unique_ptr<fake_tdlib::Control> control;
    // Set only after a successful start, so that TearDown does not try to stop an application that
    // never ran.
    bool started_ = false;
    pid_t listener_ = -1;
    int pid_ = -1;
    json list_head_;
};

TEST_F(BinaryTest, rule_commands_answer_exactly_over_the_bridge) {
    std::string euro40;
    // A euro sign takes three bytes in UTF-8, so 40 of them are 120 bytes. Accepting 40 and
    // refusing 41 shows that the name limit counts characters, not bytes.
    for (int i = 0; i < 40; ++i) euro40 += "€";
    const auto base = rule_input("Prices", "exact", "price", "Price list");
    // Changes one field in a copy of the valid rule, so each refusal has a single cause and no
    // case affects the next.
    const auto with = [&](const std::string& pointer, json value) {
        auto input = base;
        input[json::json_pointer(pointer)] = std::move(value);
        return json{{"input", input}};
    };
    // The link itself lies outside the data directory and only its target is inside, so the
    // refusal below depends on the link being followed.
    const auto link = home.path() / "elsewhere.pdf";
    fs::create_symlink(data() / db::kDatabaseFileName, link);
    const std::vector<std::pair<json, std::string>> cases = {
        {with("/name", euro40 + "€"), "AUTO_REPLY_NAME_INVALID"},
        {with("/accountId", 999), "Telegram account was not found."},
        {with("/triggerType", "Exact"), "AUTO_REPLY_TRIGGER_TYPE_INVALID"},
        {with("/replyMessage", " "), "AUTO_REPLY_CONTENT_REQUIRED"},
        {with("/chatTypes", {"group"}), "AUTO_REPLY_CHAT_TYPE_REQUIRED"},
        {with("/businessHours", {{"enabled", true}, {"startTime", "24:00"}}), "AUTO_REPLY_TIME_INVALID"},
        {with("/cooldownSeconds", 2'592'001), "AUTO_REPLY_COOLDOWN_INVALID"},
        {with("/attachment", {{"path", link.string()}}), "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
        {with("/attachment", {{"path", (data() / db::kDatabaseFileName).string()}}), "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(refusal("create_auto_reply_rule", args), error) << args.dump();
    // None of the refused inputs left a rule behind.
    EXPECT_EQ(answer("list_auto_reply_rules", {{"query", json::object()}}), json::array());

    const auto created = answer("create_auto_reply_rule", with("/name", euro40));
    EXPECT_EQ(created["name"], euro40);
    EXPECT_EQ(created["replyCount"], 0);
    EXPECT_EQ(refusal("delete_auto_reply_rule", {{"ruleId", 999}}), "AUTO_REPLY_RULE_NOT_FOUND");
    // Parsed as ordered_json because plain json sorts its keys, which would hide a change in the
    // order the command writes them.
    EXPECT_EQ(nlohmann::ordered_json::parse(invoke("auto_reply_summary").text).dump(),
              R"({"totalRules":1,"enabledRules":1,"repliesToday":0,"awayRepliesToday":0,"cooldownSkipsToday":0,)"
              R"("failuresToday":0})");
}

TEST_F(BinaryTest, incoming_messages_are_answered_by_the_rules_end_to_end) {
    auto price = rule_input("Price", "exact", "PRICE", "Price list: *bold*");
    const auto rule = answer("create_auto_reply_rule", {{"input", price}})["id"].get<std::int64_t>();

    // 1: answered through parseMarkdown and sendMessage, one row, one event, a cooldown.
    incoming(777, 1 << 20, "  price ");
    // The text was "  price " and the trigger is "PRICE": an exact match ignores case and
    // surrounding blanks.
    auto row = activity_of(rule, "777", 1);
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["outcome"], "replied");
    EXPECT_EQ(row["detail"], "");
    const auto sent = control->call({{"op", "sent"}})["messages"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["chat_id"], 777);
    EXPECT_FALSE(control->executed("parseMarkdown").empty());
    EXPECT_TRUE(row["sentMessageId"].is_string());
    // The double's list holds the id the message had while it was being sent. The row must carry a
    // different one, the id after delivery.
    EXPECT_NE(row["sentMessageId"], std::to_string(sent[0]["id"].get<std::int64_t>())) << "the pending id was kept";

    // 2 and 3: a second message within the cooldown, then the first one handed over again.
    incoming(777, 2 << 20, "PRICE");
    EXPECT_EQ(activity_of(rule, "777", 2)["outcome"], "cooldown");
    // Nothing is awaited here. Had the repeated message produced a row, the later check for
    // exactly five rows would fail.
    incoming(777, 1 << 20, "price");
    // 4: a newer rule for one group matches first everywhere, but answers only in its group.
    auto group = rule_input("Group", "contains", "price", "group price");
    group["chatTypes"] = {"selected_groups"};
    group["selectedGroupIds"] = {"-100123"};
    const auto group_rule = answer("create_auto_reply_rule", {{"input", group}})["id"].get<std::int64_t>();
    // Contains the group rule's trigger but is not equal to "PRICE", so only the newer rule can
    // match.
    incoming(-100123, 3 << 20, "price?");
    EXPECT_EQ(activity_of(group_rule, "-100123", 3)["outcome"], "replied");
    // Both rules match this text, but the group rule does not cover private chats, so the older
    // one must still get its turn. It answers although it is cooling down in chat 777, because
    // cooldowns are held per chat.
    incoming(778, 4 << 20, "Price");
    EXPECT_EQ(activity_of(rule, "778", 4)["outcome"], "replied");
    EXPECT_TRUE(activity_of(group_rule, "778", 4).is_null());
    // 10: the second local account's user writes the trigger: nothing at all.
    incoming(777, 5 << 20, "price", kUserTwo);
    // 5: Unicode lower case.
    auto ete = rule_input("Ete", "exact", "ÉTÉ", "summer");
    const auto ete_rule = answer("create_auto_reply_rule", {{"input", ete}})["id"].get<std::int64_t>();
    // Lowering only ASCII letters would leave "É" as it is, and the texts would differ. Chat 778
    // has just had an answer from another rule, which does not block this one.
    incoming(778, 6 << 20, "été");
    EXPECT_EQ(activity_of(ete_rule, "778", 5)["outcome"], "replied");
    // Five rows are four replies and one cooldown, and only the four replies reached Telegram.
    EXPECT_EQ(activity().size(), 5u);
    EXPECT_EQ(sends(), 4u);

    // 9: Telegram refuses with a flood wait.
    control->call({{"op", "inject"}, {"method", "sendMessage"}, {"action", "error"},
                   {"error", {{"@type", "error"}, {"code", 429}, {"message", "Too Many Requests: retry after 35"}}}});
    auto flood = rule_input("Flood", "exact", "flood", "never sent");
    const auto flood_rule = answer("create_auto_reply_rule", {{"input", flood}})["id"].get<std::int64_t>();
    incoming(777, 7 << 20, "flood");
    row = activity_of(flood_rule, "777", 6);
    EXPECT_EQ(row["outcome"], "failed");
    EXPECT_EQ(row["detail"], "TELEGRAM_RATE_LIMITED");
    // The newline in the expected text pins the end of the log line, so Telegram's own wording
    // with the retry time must not follow it.
    EXPECT_NE(file_bytes(data() / "logs" / "quillpost.log").find("[ERROR] auto_reply_failed: Telegram rate limit\n"),
              std::string::npos);

    // 8: a file from outside the data directory alone.
    const auto file = home.path() / "list.pdf";
    std::ofstream(file) << "%PDF";
    // A blank reply is allowed here because the rule has an attachment.
    auto with_file = rule_input("File", "exact", "file", " ");
    with_file["attachment"] = {{"path", file.string()}, {"name", "list"}, {"caption", ""}, {"mediaType", "pdf"}};
    const auto file_rule = answer("create_auto_reply_rule", {{"input", with_file}})["id"].get<std::int64_t>();
    // Taken after the refused send, which also counts as a request, so the check below sees only
    // what the file rule adds.
    const auto before = sends();
    incoming(777, 8 << 20, "file");
    row = activity_of(file_rule, "777", 7);
    EXPECT_EQ(row["outcome"], "replied");
    const auto requests = control->requests("sendMessage");
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()["request"]["input_message_content"]["@type"], "inputMessageDocument");

    // Every row was announced once, with the eleven keys.
    std::vector<json> announced;
    std::ifstream events(home.path() / "events.jsonl");
    for (std::string line; std::getline(events, line);) {
        // Parsing without exceptions turns a line that is still being written into a discarded
        // value, which is then skipped.
        const auto event = json::parse(line, nullptr, false);
        if (!event.is_discarded() && event["event"] == "auto-reply-activity") announced.push_back(event["payload"]);
    }
    EXPECT_EQ(announced.size(), 7u);
    if (!announced.empty()) {
        EXPECT_EQ(announced[0].size(), 11u);
    }
    // The five are "price" in 777 and in 778, the group answer, "été" and the file.
    EXPECT_EQ(answer("auto_reply_summary")["repliesToday"], 5);
    EXPECT_EQ(answer("auto_reply_summary")["cooldownSkipsToday"], 1);

    EXPECT_EQ(answer("auto_reply_summary")["failuresToday"], 1);

    // Deleting the first rule takes its rows.
    EXPECT_EQ(answer("delete_auto_reply_rule", {{"ruleId", rule}}), json(nullptr));
    // Three of the seven rows belonged to the deleted rule: the reply and the cooldown in 777, and
    // the reply in 778.
    EXPECT_EQ(activity().size(), 4u);
}

TEST_F(BinaryTest, a_burst_of_matching_messages_waits_in_the_queue_not_on_threads) {
    answer("create_auto_reply_rule", {{"input", rule_input("Burst", "exact", "burst", "hello")}});
    // Let the application settle, then hold back every answer to sendMessage.
    const auto idle = thread_count(pid_);
    ASSERT_GT(idle, 0);
    // The count of 1000 is well above the 300 messages, so no send gets an answer before
    // release_held.
    control->call({{"op", "inject"}, {"method", "sendMessage"}, {"action", "hold"}, {"count", 1000}});
    for (int i = 0; i < 300; ++i) {
        // Each message has its own chat, as the cooldown would otherwise swallow all but the
        // first.
        control->call({{"op", "add_chat"}, {"chat", {{"@type", "chat"}, {"id", 5000 + i}, {"title", "c"},
                                                     {"type", {{"@type", "chatTypePrivate"}, {"user_id", 5000 + i}}}}}});
        incoming(5000 + i, (7 << 20) + i, "burst");
    }
    // The account's replies go one at a time on its lane: its first send waits for Telegram while the rest
    // of the burst waits in the lane's queue.
    ASSERT_TRUE(eventually([&] { return sends() >= 1; }));
    // The margin of 16 leaves room for ordinary workers, while one thread per waiting message
    // would add about 300.
    EXPECT_LE(thread_count(pid_), idle + 16);
    // The bridge must still answer while the burst is stuck; the threads are then counted again,
    // with that command included.
    EXPECT_EQ(answer("list_auto_reply_rules", {{"query", json::object()}}).size(), 1u);
    EXPECT_LE(thread_count(pid_), idle + 16);
    // Lets the waiting sends go before TearDown stops the application.
    control->call({{"op", "release_held"}});
}

}  // namespace
}  // namespace qp::auto_reply
