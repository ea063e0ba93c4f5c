// Keyword rules, button templates and callback flows through the real dispatcher, on a real store.
#include <gmock/gmock.h>

#include <regex>

#include "commands/bot_keyboard_commands.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;

// A handoff action is accepted with its type alone, whereas send_message needs a non-blank text.
// That makes it the smallest valid action for tests that need a working callback button and do not
// care what it does.
const Json kHandoff = {{"actionType", "human_handoff"}};

// Supplies the tests with a store holding two bots, builders for valid command arguments, and raw
// SQL access. A test changes one thing in a built value, sends it through the dispatcher with ok
// or error, then checks the tables directly, because a reply alone would not show that a refused
// save left rows behind.
class BotKeyboardCommands : public test::DispatcherTest {
protected:
    BotKeyboardCommands() : DispatcherTest("qp-bot-keyboards") {}
    void register_commands(Dispatcher& dispatcher) override { register_bot_keyboard_commands(dispatcher); }
    // The bots have to exist before any rule, template or flow is saved, because bot_id is a
    // foreign key. A fatal failure in the base SetUp returns only from that function, so it is
    // checked here before the store is used.
    void SetUp() override {
        DispatcherTest::SetUp();
        if (HasFatalFailure()) return;
        // Two bots let the tests check what is kept apart per bot. Any other id, such as the 9 and
        // 7 used below, stands for a bot that does not exist.
        for (int id : {1, 2}) {
            const auto n = std::to_string(id);
            exec("INSERT INTO telegram_bots(id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
                 "username,enabled)VALUES(" + n + ",'u" + n + "','r" + n + "','Bot','" + n + "','Bot','bot',0)");
        }
    }

    // Changes rows behind the commands' back, for states they would not write themselves, such as
    // broken JSON or chosen times. A failed ASSERT marks the test as failed but leaves only this
    // helper, so the calling test runs on.
    void exec(const std::string& sql) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // A failed connection or query gives -1, so it cannot pass for the zero rows that many tests
    // expect.
    std::int64_t count(const std::string& sql) {
        auto connection = database().connect();
        return connection ? connection->query_int(sql).value_or(-1) : -1;
    }
    // A failed connection or query gives the same empty string as an empty column.
    std::string text(const std::string& sql) {
        auto connection = database().connect();
        return connection ? connection->query_text(sql).value_or("") : "";
    }

    // Builds a rule that saves as it stands. The id inside the value does not choose between
    // insert and update; the command's outer id does, so 0 here still inserts when the outer id is
    // null. Buttons are an array of rows, each row an array of buttons.
    static Json rule(Json buttons, std::int64_t bot = 1) {
        return {{"id", 0},           {"botId", bot},        {"name", "Hi"},     {"triggerType", "contains"},
                {"triggerText", "hi"}, {"response", "Hello"}, {"enabled", true}, {"buttons", std::move(buttons)}};
    }
    // Leaves out url and callbackData: without a url the button stays a callback, and without a
    // key the save makes one.
    static Json callback(std::string label = "Talk", Json action = kHandoff) {
        return {{"text", std::move(label)}, {"kind", "callback"}, {"action", std::move(action)}};
    }
    // The message is padded on purpose, so that a save shows it being trimmed. Both timestamps may
    // be empty, but createdAt has to be present.
    static Json template_value(std::string name, Json rows = Json::array(), std::int64_t bot = 1) {
        return {{"id", 0},           {"botId", bot}, {"name", std::move(name)}, {"message", " Pick one "},
                {"rows", std::move(rows)}, {"createdAt", ""}, {"updatedAt", ""}};
    }
    static Json flow_value(std::string name, Json steps, std::int64_t bot = 1) {
        return {{"id", 0},           {"botId", bot},  {"name", std::move(name)},
                {"steps", std::move(steps)}, {"createdAt", ""}, {"updatedAt", ""}};
    }
    // Sends a null id, so each call is an attempted insert and gives back the error text.
    std::string save_rule_error(Json value) { return error("save_bot_rule", {{"id", nullptr}, {"value", std::move(value)}}); }
};

// Each case breaks one rule of an otherwise valid value. The bad values are refused at different
// stages: parsing the arguments, checking the rule, and the database's own foreign key.
TEST_F(BotKeyboardCommands, refused_rules_leave_no_row) {
    // One row of nine buttons, to test the width of a row; the case list also has nine rows of one
    // button, to test the height.
    const Json row_of_nine = Json::array({Json(std::vector<Json>(9, callback()))});
    std::string cjk;
    // The character takes three bytes in UTF-8, so 64 of them make 192 bytes. Saving this label at
    // the end, while 65 ASCII letters are refused, shows that the limit of 64 counts characters
    // and not bytes.
    for (int i = 0; i < 64; ++i) cjk += "\xE7\x95\x8C";
    struct Case {
        Json value;
        const char* error;
    };
    // The trigger type is matched exactly: neither a capital letter nor a leading space is
    // forgiven, although the rule's other texts are trimmed.
    Json exact = rule(Json::array());
    exact["triggerType"] = "Exact";
    Json spaced = rule(Json::array());
    spaced["triggerType"] = " exact";
    Json blank_name = rule(Json::array());
    blank_name["name"] = "  ";
    Json blank_response = rule(Json::array());
    blank_response["response"] = " \n";
    // A button with neither url nor action counts as a callback lacking its action. An empty
    // keyboard is fine, but a keyboard holding one empty row is not. A null text fails while
    // parsing, which is why that error names the field, whereas a blank text parses and then fails
    // the action check.
    const Case cases[] = {
        {rule({{{{"text", "Hi"}}}}), "BOT_CALLBACK_ACTION_REQUIRED"},
        {rule(Json(std::vector<Json>(9, Json::array({callback()})))), "BOT_BUTTON_INVALID"},
        {rule({Json::array()}), "BOT_BUTTON_INVALID"},
        {rule(row_of_nine), "BOT_BUTTON_INVALID"},
        {rule({{callback(std::string(65, 'a'))}}), "BOT_BUTTON_INVALID"},
        {rule({{callback("Hi", {{"actionType", "send_message"}, {"text", "  "}})}}), "BOT_CALLBACK_ACTION_INVALID"},
        {exact, "BOT_RULE_INVALID"},
        {spaced, "BOT_RULE_INVALID"},
        {blank_name, "BOT_RULE_INVALID"},
        {blank_response, "BOT_RULE_INVALID"},
        {rule({{callback("Hi", {{"actionType", "send_message"}, {"text", nullptr}})}}), "`text`"},
        {rule({{"Hi"}}), "struct BotButton"},
        {rule(Json::array(), 9), "FOREIGN KEY"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(save_rule_error(c.value), HasSubstr(c.error)) << c.value.dump();
    }
    // Checked before the valid save below, which would add a row of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_auto_reply_rules"), 0);
    EXPECT_EQ(ok("save_bot_rule", {{"id", nullptr}, {"value", rule({{callback(cjk)}})}})["buttons"][0][0]["text"], cjk);
}

// An empty keyword is accepted even for "contains". The three cases also save rules under one name
// for one bot, so rule names need not be unique, unlike those of templates and flows.
TEST_F(BotKeyboardCommands, rule_texts_are_stored_trimmed_and_the_keyword_is_not_checked) {
    struct Case {
        const char* trigger_type;
        const char* trigger_text;
        const char* stored;
    };
    const Case cases[] = {{"contains", "", ""}, {"default", "  anything  ", "anything"}, {"command", " /start ", "/start"}};
    for (const auto& c : cases) {
        auto value = rule(Json::array());
        // The no-break space shows that trimming covers Unicode whitespace, not just ASCII blanks.
        value["name"] = " \u00a0Greeting ";
        value["response"] = "\n Hello \t";
        value["triggerType"] = c.trigger_type;
        value["triggerText"] = c.trigger_text;
        value["enabled"] = false;
        const auto saved = ok("save_bot_rule", {{"id", nullptr}, {"value", value}});
        EXPECT_EQ(saved["name"], "Greeting");
        EXPECT_EQ(saved["response"], "Hello");
        EXPECT_EQ(saved["triggerType"], c.trigger_type);
        EXPECT_EQ(saved["triggerText"], c.stored);
        EXPECT_EQ(saved["enabled"], false);
        EXPECT_EQ(text("SELECT trigger_text FROM bot_auto_reply_rules WHERE id=" + saved["id"].dump()), c.stored);
    }
}

TEST_F(BotKeyboardCommands, a_rule_argument_error_is_the_dispatchers_text) {
    auto without_enabled = rule(Json::array());
    without_enabled.erase("enabled");
    EXPECT_EQ(save_rule_error(without_enabled),
              "invalid args `value` for command `save_bot_rule`: missing field `enabled`");
    EXPECT_THAT(save_rule_error("rule"), HasSubstr("struct BotRule"));
    // Sent as raw text because a Json object holds a key once, so the second `name` would be lost
    // before reaching the dispatcher.
    EXPECT_THAT(error_text("save_bot_rule",
                           R"({"id":null,"value":{"id":0,"botId":1,"name":"a","name":"b","triggerType":"exact",)"
                           R"("triggerText":"","response":"r","enabled":true}})"),
                HasSubstr("duplicate field `name`"));
}

TEST_F(BotKeyboardCommands, a_callback_button_is_registered_and_keeps_its_key) {
    auto saved = ok("save_bot_rule", {{"id", nullptr}, {"value", rule({{callback("Talk", {{"actionType", "human_handoff"}, {"note", "x"}})}})}});
    const auto button = saved["buttons"][0][0];
    const std::string key = button["callbackData"];
    EXPECT_TRUE(std::regex_match(key, std::regex("^qpb:[0-9a-f]{32}$"))) << key;
    EXPECT_EQ(button["kind"], "callback");
    EXPECT_TRUE(button["url"].is_null());
    // The unknown `note` is dropped and each absent field is filled with an empty string or null.
    // Comparing the dumped text also fixes the field order, and the reply and the stored
    // action_json must match it exactly.
    const std::string action =
        R"({"actionType":"human_handoff","text":"","media":"","mediaKind":"","tag":"","customerStatus":"",)"
        R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null})";
    EXPECT_EQ(button["action"].dump(), action);
    EXPECT_EQ(text("SELECT action_json FROM bot_callback_actions WHERE bot_id=1 AND callback_key='" + key + "'"), action);

    // Saving the returned rule again must reuse the registered key; a new one would leave the
    // count below at 2.
    const std::int64_t id = saved["id"];
    saved["name"] = " Hello again ";
    const auto again = ok("save_bot_rule", {{"id", id}, {"value", saved}});
    EXPECT_EQ(again["buttons"][0][0]["callbackData"], key);
    EXPECT_EQ(again["name"], "Hello again");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 1);

    // A key in the wrong form is replaced by a fresh one instead of failing the save.
    saved["buttons"][0][0]["callbackData"] = "qpb:1234";
    const std::string replaced = ok("save_bot_rule", {{"id", id}, {"value", saved}})["buttons"][0][0]["callbackData"];
    EXPECT_NE(replaced, "qpb:1234");
    EXPECT_TRUE(std::regex_match(replaced, std::regex("^qpb:[0-9a-f]{32}$")));

    // Four characters of prefix plus 61 make 65, one over the 64 bytes Telegram allows for
    // callback data. An overlong key is refused, not replaced.
    saved["buttons"][0][0]["callbackData"] = "qpb:" + std::string(61, 'a');
    EXPECT_EQ(error("save_bot_rule", {{"id", id}, {"value", saved}}), "BOT_BUTTON_INVALID");
}

// The url decides the kind: the button is sent as a callback with an action, yet comes back as
// "url" with both callback fields null, and no action is registered.
TEST_F(BotKeyboardCommands, a_url_button_drops_its_key_and_action) {
    Json site = callback("Site");
    site["url"] = "https://example.org";
    const auto saved = ok("save_bot_rule", {{"id", nullptr}, {"value", rule({{site}})}});
    EXPECT_EQ(saved["buttons"].dump(),
              R"([[{"text":"Site","kind":"url","url":"https://example.org","callbackData":null,"action":null}]])");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 0);
}

TEST_F(BotKeyboardCommands, rules_list_newest_first_and_read_damaged_keyboards_as_empty) {
    const std::int64_t first = ok("save_bot_rule", {{"id", nullptr}, {"value", rule({{callback()}})}})["id"];
    const std::int64_t second = ok("save_bot_rule", {{"id", nullptr}, {"value", rule(Json::array())}})["id"];
    // Gives the rows distinct times without waiting, since id 2 becomes 00:00:02. It relies on
    // single-digit ids.
    exec("UPDATE bot_auto_reply_rules SET updated_at='2020-01-01 00:00:0' || id");
    auto listed = ok("list_bot_rules", {{"botId", 1}});
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["id"], second);
    EXPECT_EQ(listed[1]["id"], first);

    // Equal times keep a fixed order: the later row first.
    exec("UPDATE bot_auto_reply_rules SET updated_at='2020-01-01 00:00:00', inline_keyboard_json='x'");
    listed = ok("list_bot_rules", {{"botId", 1}});
    EXPECT_EQ(listed[0]["id"], second);
    // The first rule was saved with a button, so an empty list here can only come from the
    // unreadable JSON.
    EXPECT_EQ(listed[1]["buttons"], Json::array());

    // Unlike `enabled`, `buttons` may be left out and is then stored as an empty array.
    auto without_buttons = rule(Json::array());
    without_buttons.erase("buttons");
    const auto saved = ok("save_bot_rule", {{"id", nullptr}, {"value", without_buttons}});
    EXPECT_EQ(text("SELECT inline_keyboard_json FROM bot_auto_reply_rules WHERE id=" + saved["id"].dump()), "[]");

    EXPECT_TRUE(ok("delete_bot_rule", {{"id", first}}).is_null());
    // Deleting a rule that is already gone succeeds in the same way as the first delete.
    EXPECT_TRUE(ok("delete_bot_rule", {{"id", first}}).is_null());
    EXPECT_EQ(ok("list_bot_rules", {{"botId", 7}}), Json::array());
}

// The stored rule's bot wins over the botId in the value: the update names bot 1, but the rule and
// its new callback key stay with bot 2. Templates and flows refuse such a mismatch as not found.
TEST_F(BotKeyboardCommands, a_rule_update_stays_with_the_rules_bot_and_registers_there) {
    const std::int64_t id = ok("save_bot_rule", {{"id", nullptr}, {"value", rule(Json::array(), 2)}})["id"];
    const auto saved = ok("save_bot_rule", {{"id", id}, {"value", rule({{callback()}}, 1)}});
    EXPECT_EQ(saved["botId"], 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions WHERE bot_id=2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions WHERE bot_id=1"), 0);

    EXPECT_EQ(error("save_bot_rule", {{"id", id + 100}, {"value", rule({{callback()}})}}), "Query returned no rows");
    // The count is still 1, so the failed update registered no action for its button.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 1);
}

TEST_F(BotKeyboardCommands, templates) {
    EXPECT_EQ(error("save_bot_button_template", {{"id", nullptr}, {"value", template_value("  ", {{callback()}})}}),
              "BOT_BUTTON_TEMPLATE_INVALID");
    // The refused template carried a callback button, so this shows that nothing is registered
    // when the name is rejected.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 0);

    // Leaving the id out works like null and inserts.
    const auto menu = ok("save_bot_button_template", {{"value", template_value(" Menu ", {{callback()}})}});
    EXPECT_EQ(menu["name"], "Menu");
    EXPECT_EQ(menu["message"], "Pick one");
    // The first name was trimmed before it was stored, so "Menu" collides with " Menu ". Names are
    // unique per bot and case matters, so "menu" and the second bot's "Menu" are both accepted.
    EXPECT_THAT(error("save_bot_button_template", {{"id", nullptr}, {"value", template_value("Menu")}}),
                HasSubstr("UNIQUE constraint failed"));
    const auto lower = ok("save_bot_button_template", {{"id", nullptr}, {"value", template_value("menu")}});
    const auto other_bot = ok("save_bot_button_template", {{"id", nullptr}, {"value", template_value("Menu", Json::array(), 2)}});

    // An id of 0 means an update of row 0, not an insert; only a null or absent id creates a
    // template.
    EXPECT_EQ(error("save_bot_button_template", {{"id", 0}, {"value", template_value("New")}}),
              "BOT_BUTTON_TEMPLATE_NOT_FOUND");
    // The row exists but belongs to bot 2 while the value names bot 1, so it is reported as not
    // found and keeps its name.
    EXPECT_EQ(error("save_bot_button_template", {{"id", other_bot["id"]}, {"value", template_value("Taken")}}),
              "BOT_BUTTON_TEMPLATE_NOT_FOUND");
    EXPECT_EQ(text("SELECT name FROM bot_button_templates WHERE id=" + other_bot["id"].dump()), "Menu");

    auto without_created = template_value("X");
    without_created.erase("createdAt");
    EXPECT_EQ(error("save_bot_button_template", {{"id", nullptr}, {"value", without_created}}),
              "invalid args `value` for command `save_bot_button_template`: missing field `createdAt`");

    // Moves the times into the past, so the later save of the older template gets a newer time and
    // must move to the front.
    exec("UPDATE bot_button_templates SET updated_at='2020-01-01 00:00:0' || id");
    auto listed = ok("list_bot_button_templates", {{"botId", 1}});
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["id"], lower["id"]);
    EXPECT_EQ(listed[1]["rows"], menu["rows"]);
    EXPECT_EQ(listed[1]["rows"][0][0]["action"]["customerStatus"], "");

    // Saving the returned template again keeps its keys and brings it to the front.
    auto resaved = ok("save_bot_button_template", {{"id", menu["id"]}, {"value", listed[1]}});
    EXPECT_EQ(resaved["rows"], menu["rows"]);
    EXPECT_EQ(ok("list_bot_button_templates", {{"botId", 1}})[0]["id"], menu["id"]);

    exec("UPDATE bot_button_templates SET rows_json='nope'");
    EXPECT_EQ(ok("list_bot_button_templates", {{"botId", 1}})[0]["rows"], Json::array());
    EXPECT_TRUE(ok("delete_bot_button_template", {{"id", menu["id"]}}).is_null());
    EXPECT_TRUE(ok("delete_bot_button_template", {{"id", menu["id"]}}).is_null());
    EXPECT_EQ(ok("list_bot_button_templates", {{"botId", 1}}).size(), 1U);
    // One action remains although its template is deleted, so deletion leaves registered keys in
    // place. It is one and not two because the second save reused the key.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 1);
}

TEST_F(BotKeyboardCommands, flows) {
    const Json send = {{"actionType", "send_message"}, {"text", "Hi"}};
    EXPECT_EQ(error("save_bot_callback_flow", {{"id", nullptr}, {"value", flow_value("Onboard", Json::array())}}),
              "BOT_CALLBACK_FLOW_INVALID");
    EXPECT_EQ(error("save_bot_callback_flow", {{"id", nullptr}, {"value", flow_value(" ", {send})}}),
              "BOT_CALLBACK_FLOW_INVALID");
    // The first step is valid, so the refusal shows that later steps are checked too and that one
    // bad step rejects the whole flow.
    EXPECT_EQ(error("save_bot_callback_flow",
                    {{"id", nullptr}, {"value", flow_value("Onboard", {send, {{"actionType", "send_message"}, {"text", "  "}}})}}),
              "BOT_CALLBACK_ACTION_INVALID");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_flows"), 0);

    auto flow = ok("save_bot_callback_flow",
                   {{"id", nullptr}, {"value", flow_value(" Onboard ", {send, {{"actionType", "human_handoff"}, {"note", 1}}})}});
    EXPECT_EQ(flow["name"], "Onboard");
    EXPECT_EQ(flow["steps"][1].dump(),
              R"({"actionType":"human_handoff","text":"","media":"","mediaKind":"","tag":"","customerStatus":"",)"
              R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null})");
    // Steps are normalised like button actions but get no callback key, so the action table stays
    // empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bot_callback_actions"), 0);

    // Saving does not check what the ids refer to: the flow may run itself, and template 999 does
    // not exist.
    flow["steps"] = {{{"actionType", "run_flow"}, {"flowId", flow["id"]}}, {{"actionType", "open_menu"}, {"templateId", 999}}};
    const auto updated = ok("save_bot_callback_flow", {{"id", flow["id"]}, {"value", flow}});
    EXPECT_EQ(updated["steps"].size(), 2U);
    EXPECT_THAT(error("save_bot_callback_flow", {{"id", nullptr}, {"value", flow_value("Onboard", {send})}}),
                HasSubstr("UNIQUE constraint failed"));
    EXPECT_EQ(error("save_bot_callback_flow", {{"id", 0}, {"value", flow_value("Other", {send})}}),
              "BOT_CALLBACK_FLOW_NOT_FOUND");
    // The flow belongs to bot 1, so naming bot 2 finds nothing to update.
    EXPECT_EQ(error("save_bot_callback_flow", {{"id", flow["id"]}, {"value", flow_value("Other", {send}, 2)}}),
              "BOT_CALLBACK_FLOW_NOT_FOUND");
    EXPECT_THAT(error("save_bot_callback_flow", {{"id", nullptr}, {"value", flow_value("Other", {"send"})}}),
                HasSubstr("struct BotCallbackAction"));

    // This is valid JSON but not an array, and it reads as no steps, just as unparsable text does
    // for rules and templates.
    exec("UPDATE bot_callback_flows SET steps_json='{}'");
    EXPECT_EQ(ok("list_bot_callback_flows", {{"botId", 1}})[0]["steps"], Json::array());
    EXPECT_TRUE(ok("delete_bot_callback_flow", {{"id", flow["id"]}}).is_null());
    EXPECT_TRUE(ok("delete_bot_callback_flow", {{"id", flow["id"]}}).is_null());
    EXPECT_EQ(ok("list_bot_callback_flows", {{"botId", 1}}), Json::array());
}

}  // namespace
}  // namespace qp::commands
