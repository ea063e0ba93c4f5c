// The rule, activity and summary commands through the real dispatcher on a real store.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/auto_reply_commands.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

// Calls commands by name with JSON arguments, as a client would. SQL goes straight to the store
// only to prepare states the commands cannot produce, or to check what they left behind.
class AutoReplyCommandsTest : public test::DispatcherTest {
protected:
    AutoReplyCommandsTest() : DispatcherTest("auto-reply") {}
    void register_commands(Dispatcher& dispatcher) override { register_auto_reply_commands(dispatcher); }

    // Stores the account that valid_input() refers to as accountId 1; without it each create would
    // be refused for an unknown account.
    void SetUp() override {
        DispatcherTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        sql("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory, api_id) "
            "VALUES (1, 'u-1', 'Shop', '/tmp/a', 12345)");
    }

    // An ASSERT in here leaves only this helper, not the calling test; the failure is still
    // recorded together with the SQL text.
    void sql(const std::string& text) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto status = connection->exec(text);
        ASSERT_TRUE(status) << text << ": " << status.error();
    }
    // Gives -1 when the query cannot be run, a value that matches none of the expected counts, not
    // even the checks for zero.
    std::int64_t count(const std::string& query) {
        auto connection = database().connect();
        EXPECT_TRUE(connection);
        return connection ? connection->query_int(query).value_or(-1) : -1;
    }

    // An input that passes every check. Tests change one field at a time, so that a refusal can be
    // put down to that field.
    static Json valid_input() {
        return Json{{"name", "Prices"},
                    {"enabled", true},
                    {"accountId", 1},
                    {"triggerType", "exact"},
                    {"triggerText", "price"},
                    {"replyMessage", "Price list"},
                    {"attachment", nullptr},
                    {"chatTypes", {"private"}},
                    {"selectedGroupIds", Json::array()},
                    {"businessHours", Json::object()},
                    {"awayMessage", ""},
                    {"cooldownSeconds", 60}};
    }
    // Takes the input by value and returns the changed copy, so calls can be nested to alter two
    // fields, as the cases for group ids and attachments do.
    static Json with(Json input, const Json::json_pointer& where, Json value) {
        input[where] = std::move(value);
        return input;
    }
    Json create(const Json& input) { return ok("create_auto_reply_rule", {{"input", input}}); }

    // A real file beside the database that is not the database itself, and so acceptable as an
    // attachment.
    std::filesystem::path outside_file() {
        const auto path = root_ / "outside.pdf";
        std::ofstream(path) << "pdf";
        return path;
    }
};

TEST_F(AutoReplyCommandsTest, create_refuses_each_invalid_input_with_its_code_and_stores_nothing) {
    const auto folder = root_ / "a-folder";
    std::filesystem::create_directories(folder);
    // The link has a harmless name of its own; it can be refused only if its target is compared
    // with the database.
    const auto link = root_ / "link-to-database";
    std::filesystem::create_symlink(database().path(), link);
    const auto attachment = [](const std::filesystem::path& path) {
        return Json{{"path", path.string()}, {"name", "x"}, {"caption", ""}, {"mediaType", "pdf"}};
    };
    std::string euro41;
    for (int i = 0; i < 41; ++i) euro41 += "€";
    struct Case {
        const char* what;
        Json input;
        std::string error;
    };
    // Several cases sit one step past a limit: 41 characters for a name, 513 for a trigger,
    // 2'592'001 seconds where 30 days are 30 × 86,400 = 2,592,000. In the reply, 4090 letters and
    // ten blanks make 4100, over Telegram's 4096, so trailing blanks count towards its length. Two
    // blank group ids count as no group at all. The outside action is checked even when business
    // hours are not enabled.
    const std::vector<Case> cases = {
        {"41 euro signs", with(valid_input(), "/name"_json_pointer, euro41), "AUTO_REPLY_NAME_INVALID"},
        {"blank name", with(valid_input(), "/name"_json_pointer, " \u3000 "), "AUTO_REPLY_NAME_INVALID"},
        {"unknown account", with(valid_input(), "/accountId"_json_pointer, 999), "Telegram account was not found."},
        {"Exact", with(valid_input(), "/triggerType"_json_pointer, "Exact"), "AUTO_REPLY_TRIGGER_TYPE_INVALID"},
        {"513 letters", with(valid_input(), "/triggerText"_json_pointer, std::string(513, 'a')),
         "AUTO_REPLY_TRIGGER_INVALID"},
        {"blank reply, no file", with(valid_input(), "/replyMessage"_json_pointer, "   "),
         "AUTO_REPLY_CONTENT_REQUIRED"},
        {"4090 letters and ten blanks", with(valid_input(), "/replyMessage"_json_pointer,
                                             std::string(4090, 'a') + std::string(10, ' ')),
         "AUTO_REPLY_MESSAGE_TOO_LONG"},
        {"away too long", with(valid_input(), "/awayMessage"_json_pointer, std::string(4097, 'a')),
         "AUTO_REPLY_MESSAGE_TOO_LONG"},
        {"group", with(valid_input(), "/chatTypes"_json_pointer, {"group"}), "AUTO_REPLY_CHAT_TYPE_REQUIRED"},
        {"Private", with(valid_input(), "/chatTypes"_json_pointer, {"Private", "groups"}),
         "AUTO_REPLY_CHAT_TYPE_REQUIRED"},
        {"blank group ids",
         with(with(valid_input(), "/chatTypes"_json_pointer, {"selected_groups"}), "/selectedGroupIds"_json_pointer,
              {"", " "}),
         "AUTO_REPLY_GROUP_REQUIRED"},
        {"disabled hours, reply", with(valid_input(), "/businessHours"_json_pointer, {{"outsideAction", "reply"}}),
         "AUTO_REPLY_OUTSIDE_ACTION_INVALID"},
        {"day 0", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"days", {0}}}),
         "AUTO_REPLY_DAYS_INVALID"},
        {"day 8", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"days", {8}}}),
         "AUTO_REPLY_DAYS_INVALID"},
        {"no days", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"days", Json::array()}}),
         "AUTO_REPLY_DAYS_INVALID"},
        {"24:00", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"startTime", "24:00"}}),
         "AUTO_REPLY_TIME_INVALID"},
        {"09:00:00", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"startTime", "09:00:00"}}),
         "AUTO_REPLY_TIME_INVALID"},
        {"end 9am", with(valid_input(), "/businessHours"_json_pointer, {{"enabled", true}, {"endTime", "9am"}}),
         "AUTO_REPLY_TIME_INVALID"},
        {"cooldown above 30 days", with(valid_input(), "/cooldownSeconds"_json_pointer, 2'592'001),
         "AUTO_REPLY_COOLDOWN_INVALID"},
        {"a folder", with(valid_input(), "/attachment"_json_pointer, attachment(folder)),
         "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
        {"a missing file", with(valid_input(), "/attachment"_json_pointer, attachment(root_ / "missing.pdf")),
         "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
        {"the live database", with(valid_input(), "/attachment"_json_pointer, attachment(database().path())),
         "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
        {"a link to the database", with(valid_input(), "/attachment"_json_pointer, attachment(link)),
         "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
        {"a blank path", with(valid_input(), "/attachment"_json_pointer, attachment(" ")),
         "AUTO_REPLY_ATTACHMENT_NOT_FOUND"},
    };
    // All the cases run even if one fails, and the label says which.
    for (const auto& c : cases) {
        EXPECT_EQ(error("create_auto_reply_rule", {{"input", c.input}}), c.error) << c.what;
    }
    // A refusal must come before any write, so neither a rule nor an audit entry may exist.
    EXPECT_EQ(count("SELECT COUNT(*) FROM auto_reply_rules"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);

    // The boundaries themselves pass.
    std::string euro40;
    for (int i = 0; i < 40; ++i) euro40 += "€";
    create(with(valid_input(), "/name"_json_pointer, euro40));
    // The text is 515 characters long with its three blanks and still passes, so a trigger is
    // trimmed before its length is checked.
    create(with(valid_input(), "/triggerText"_json_pointer, "  " + std::string(512, 'a') + " "));
    create(with(valid_input(), "/cooldownSeconds"_json_pointer, 2'592'000));
    // An end before the start is accepted: 22:00 to 06:00 is a span that runs past midnight.
    create(with(valid_input(), "/businessHours"_json_pointer,
                {{"enabled", true}, {"days", {5}}, {"startTime", "22:00"}, {"endTime", "06:00"}}));
    // The same blank reply that was refused above is allowed once a file goes with it.
    create(with(with(valid_input(), "/replyMessage"_json_pointer, " "), "/attachment"_json_pointer,
                attachment(outside_file())));
}

TEST_F(AutoReplyCommandsTest, inputs_of_the_wrong_shape_are_refused_before_validation) {
    // These values do not fit the field's type, so they fail while the arguments are read and get
    // the general message instead of an AUTO_REPLY code. A day of 256 is stopped here, while day 8
    // in the test above fits the type and is refused by validation.
    for (const auto& input : {with(valid_input(), "/cooldownSeconds"_json_pointer, -1),
                              with(valid_input(), "/cooldownSeconds"_json_pointer, 1.5),
                              with(valid_input(), "/businessHours"_json_pointer, {{"days", {256}}}),
                              with(valid_input(), "/businessHours"_json_pointer, "always")}) {
        const auto text = error("create_auto_reply_rule", {{"input", input}});
        // rfind with position 0 looks only at the start of the text, so this is a prefix check;
        // the rest of the message may vary.
        EXPECT_EQ(text.rfind("invalid args `input` for command `create_auto_reply_rule`", 0), 0u) << text;
    }
    auto missing = valid_input();
    missing.erase("awayMessage");
    // The message has to name the absent key.
    EXPECT_NE(error("create_auto_reply_rule", {{"input", missing}}).find("awayMessage"), std::string::npos);
    auto no_attachment = valid_input();
    // Unlike awayMessage, the attachment may be left out altogether, and the rule is still
    // created.
    no_attachment.erase("attachment");
    create(no_attachment);
}

TEST_F(AutoReplyCommandsTest, a_created_rule_reads_back_cleaned_with_every_key_in_order) {
    Json groups = Json::array();
    // Makes 250 ids from " -1000" to " -100249", each with a leading blank. The "-1000" added
    // afterwards equals the first one only once that is trimmed.
    for (int i = 0; i < 250; ++i) groups.push_back(" -100" + std::to_string(i));
    groups.push_back("-1000");
    auto input = valid_input();
    input["chatTypes"] = {"private", "private", "all_allowed"};
    input["selectedGroupIds"] = groups;
    input["name"] = "  Prices \n";
    const auto rule = create(input);

    std::vector<std::string> keys;
    // The keys are compared as a list, so their order counts as well as their presence.
    for (const auto& [key, value] : rule.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "enabled", "accountId", "accountLabel", "triggerType",
                                              "triggerText", "replyMessage", "attachment", "chatTypes",
                                              "selectedGroupIds", "businessHours", "awayMessage", "cooldownSeconds",
                                              "replyCount", "lastTriggeredAt", "createdAt", "updatedAt"}));
    EXPECT_EQ(rule["name"], "Prices");
    EXPECT_EQ(rule["accountLabel"], "Shop");
    EXPECT_EQ(rule["chatTypes"], Json({"private", "all_allowed"}));
    // The list is cut to 200 entries. The last is "-100199", made at i = 199, so the first 200 are
    // kept in the order given.
    ASSERT_EQ(rule["selectedGroupIds"].size(), 200u);
    EXPECT_EQ(rule["selectedGroupIds"][0], "-1000");
    EXPECT_EQ(rule["selectedGroupIds"][199], "-100199");
    // An empty businessHours object comes back filled in: disabled, Monday-style days 1 to 5, and
    // 09:00 to 18:00.
    EXPECT_EQ(rule["businessHours"].dump(),
              R"({"enabled":false,"days":[1,2,3,4,5],"startTime":"09:00","endTime":"18:00","outsideAction":"ignore"})");
    EXPECT_EQ(rule["attachment"], Json(nullptr));
    EXPECT_EQ(rule["replyCount"], 0);
    EXPECT_EQ(rule["lastTriggeredAt"], Json(nullptr));
    // A later read must equal the answer to create, so create may not return anything that was not
    // stored.
    EXPECT_EQ(ok("get_auto_reply_rule", {{"ruleId", rule["id"]}}), rule);

    auto connection = database().connect();
    ASSERT_TRUE(connection);
    // The audit detail holds the rule's id alone, with none of its name, trigger or reply.
    EXPECT_EQ(*connection->query_text("SELECT event_type || ' ' || detail FROM audit_log"),
              "auto_reply_rule_created {\"ruleId\":" + rule["id"].dump() + "}");
}

TEST_F(AutoReplyCommandsTest, stored_columns_that_cannot_be_read_take_their_defaults) {
    // Written directly because create would refuse these values. Each column is broken in its own
    // way: text that is not JSON, an object where a list belongs, numbers in place of strings, and
    // a negative number.
    sql("INSERT INTO auto_reply_rules (id, name, account_id, trigger_type, trigger_text, reply_message, "
        "attachment_manifest, chat_types, selected_group_ids, schedule, cooldown_seconds) VALUES (7, 'Odd', 1, "
        "'exact', 'x', 'y', 'not json', '{\"a\":1}', '[1,2]', 'nope', -5)");
    // One unreadable column must not make the whole rule unreadable. Each falls back separately:
    // no attachment, empty lists, the default days, and a cooldown of 0 for -5.
    const auto rule = ok("get_auto_reply_rule", {{"ruleId", 7}});
    EXPECT_EQ(rule["attachment"], Json(nullptr));
    EXPECT_EQ(rule["chatTypes"], Json::array());
    EXPECT_EQ(rule["selectedGroupIds"], Json::array());
    EXPECT_EQ(rule["businessHours"]["days"], Json({1, 2, 3, 4, 5}));
    EXPECT_EQ(rule["cooldownSeconds"], 0);
}

TEST_F(AutoReplyCommandsTest, unknown_rules_are_not_found_after_validation) {
    EXPECT_EQ(error("update_auto_reply_rule", {{"ruleId", 404}, {"input", valid_input()}}),
              "AUTO_REPLY_RULE_NOT_FOUND");
    // Here both the id and the trigger type are wrong, and the type is what gets reported: the
    // input is checked before the rule is looked up.
    EXPECT_EQ(error("update_auto_reply_rule",
                    {{"ruleId", 404}, {"input", with(valid_input(), "/triggerType"_json_pointer, "regex")}}),
              "AUTO_REPLY_TRIGGER_TYPE_INVALID");
    EXPECT_EQ(error("delete_auto_reply_rule", {{"ruleId", 404}}), "AUTO_REPLY_RULE_NOT_FOUND");
    EXPECT_EQ(error("set_auto_reply_rule_enabled", {{"ruleId", 404}, {"enabled", false}}),
              "AUTO_REPLY_RULE_NOT_FOUND");
    EXPECT_EQ(error("get_auto_reply_rule", {{"ruleId", 404}}), "AUTO_REPLY_RULE_NOT_FOUND");
    // Failed commands leave no trace in the audit log.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(AutoReplyCommandsTest, the_list_filters_with_like_wildcards_and_orders_by_state_time_and_name) {
    const auto a = create(with(valid_input(), "/name"_json_pointer, "b 50 off"))["id"];
    // "5 0" is the near miss: it does not contain "50" and so must stay out of the search result.
    const auto b = create(with(valid_input(), "/replyMessage"_json_pointer, "5 0"))["id"];
    const auto c = create(with(valid_input(), "/triggerText"_json_pointer, "x500"))["id"];
    const auto d = create(with(valid_input(), "/name"_json_pointer, "A 50"))["id"];
    // Sets fixed times, since rules created within the same second could not be told apart by
    // time.
    sql("UPDATE auto_reply_rules SET updated_at = '2025-01-01 00:00:00'");
    sql("UPDATE auto_reply_rules SET updated_at = '2025-01-02 00:00:00' WHERE id = " + c.dump());
    ok("set_auto_reply_rule_enabled", {{"ruleId", a}, {"enabled", false}});

    std::vector<Json> ids;
    // The search is trimmed to "50%", and the percent sign then works as a LIKE wildcard. Taken
    // literally it would find nothing, because no rule contains "50%".
    for (const auto& rule : ok("list_auto_reply_rules", {{"query", {{"search", " 50% "}}}})) ids.push_back(rule["id"]);
    // Enabled rules come first and, among them, the later update: c is from 2 January and d from 1
    // January. The disabled rule a comes last.
    EXPECT_EQ(ids, (std::vector<Json>{c, d, a}));
    EXPECT_EQ(ok("list_auto_reply_rules", {{"query", {{"enabled", false}}}}).size(), 1u);
    // Filtering by an account that does not exist gives an empty list, not an error.
    EXPECT_EQ(ok("list_auto_reply_rules", {{"query", {{"accountId", 2}}}}).size(), 0u);
    EXPECT_EQ(ok("list_auto_reply_rules", {{"query", Json::object()}}).size(), 4u);
    (void)b;
}

TEST_F(AutoReplyCommandsTest, deleting_a_rule_takes_its_activity_and_cooldowns_and_leaves_an_audit_row) {
    const auto id = create(valid_input())["id"].get<std::int64_t>();
    const auto rule = std::to_string(id);
    // The activity and cooldown rows are written by hand, as no runner is at work in this test.
    sql("INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) VALUES (" +
        rule + ", 1, '777', '1', 'replied')");
    sql("INSERT INTO auto_reply_cooldowns (rule_id, account_id, chat_id) VALUES (" + rule + ", 1, '777')");
    // Shows that the inserted reply really belongs to the rule before the deletion is tested.
    EXPECT_EQ(ok("get_auto_reply_rule", {{"ruleId", id}})["replyCount"], 1);
    EXPECT_EQ(ok("delete_auto_reply_rule", {{"ruleId", id}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM auto_reply_activity"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM auto_reply_cooldowns"), 0);
    // The audit entry must outlive the rule it names, so it is looked up by its exact detail text
    // after the rule is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'auto_reply_rule_deleted' AND detail = "
                    "'{\"ruleId\":" + rule + "}'"),
              1);
}

TEST_F(AutoReplyCommandsTest, the_activity_list_is_clamped_and_the_summary_counts_today_without_ignored_rows) {
    const auto rule = std::to_string(create(valid_input())["id"].get<std::int64_t>());
    // 260 rows over five outcomes make 52 of each, and the total lies above the largest list of
    // 200. Every i with i % 5 = 4 is 'ignored', an outcome the summary has no figure for.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 260) "
        "INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) "
        "SELECT " + rule + ", 1, '777', i, CASE i % 5 WHEN 0 THEN 'replied' WHEN 1 THEN 'away_replied' WHEN 2 THEN "
        "'cooldown' WHEN 3 THEN 'failed' ELSE 'ignored' END FROM n");
    // A reply from 2001 that would raise repliesToday to 53 if the summary did not look at the
    // date.
    sql("INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome, created_at) "
        "VALUES (" + rule + ", 1, '777', 'old', 'replied', '2001-01-01 00:00:00')");
    struct Case {
        Json args;
        std::size_t rows;
    };
    // A limit of 0 is raised to 1 and 500 is lowered to 200; a missing limit and an explicit null
    // both mean 50.
    for (const auto& c : std::vector<Case>{{{{"limit", 0}}, 1},
                                           {Json::object(), 50},
                                           {{{"limit", nullptr}}, 50},
                                           {{{"limit", 500}}, 200},
                                           {{{"limit", 7}}, 7}}) {
        EXPECT_EQ(ok("list_auto_reply_activity", c.args).size(), c.rows) << c.args.dump();
    }
    const auto newest = ok("list_auto_reply_activity", {{"limit", 2}});
    EXPECT_GT(newest[0]["id"].get<std::int64_t>(), newest[1]["id"].get<std::int64_t>());
    EXPECT_EQ(newest[0]["ruleName"], "Prices");
    // A negative limit is not clamped like 0 but refused when the arguments are read.
    EXPECT_NE(error("list_auto_reply_activity", {{"limit", -1}}).find("invalid args `limit`"), std::string::npos);

    const auto summary = ok("auto_reply_summary");
    // Compared as text, which fixes the order of the keys too. Replies and away replies are
    // counted apart, 52 each.
    EXPECT_EQ(summary.dump(), R"({"totalRules":1,"enabledRules":1,"repliesToday":52,"awayRepliesToday":52,)"
                              R"("cooldownSkipsToday":52,"failuresToday":52})");
}

}  // namespace
}  // namespace qp::commands
