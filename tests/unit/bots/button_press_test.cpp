// Button presses: the acknowledgement first, the registered action or flow, the ten action types, the
// tags of the user who pressed, and the event the page is told.
#include "bot_answers_fixture.hpp"
#include "bots/update_intake.hpp"

namespace qp::bots::test {
namespace {

// Hands button presses straight to handle_callback_action and checks the outcome in three places:
// the requests the fake recorded, the rows in the store and the events sent to the page.
// register_action() stores an action under a key of qpb: and 32 hex digits, press() builds the
// Telegram query carrying that key, and pressed() runs it for bot 1. The service acknowledges
// before it acts, so a failing press still leaves one request. fake.reset() clears the recorded
// requests between presses, while the recorded events keep adding up.
constexpr const char* kKey = "qpb:0123456789abcdef0123456789abcdef";

// An empty chat leaves the message out, as in a query with no chat to answer in. Any other value
// must be a number, since stoll throws otherwise.
Json press(const std::string& data, const std::string& chat = "42", std::int64_t from = 42) {
    Json query = {{"id", "q1"}, {"from", {{"id", from}}}, {"data", data}};
    if (!chat.empty()) query["message"] = {{"message_id", 5}, {"chat", {{"id", std::stoll(chat)}, {"type", "private"}}}};
    return query;
}

class ButtonPressTest : public BotAnswersTest {
protected:
    // Both values go into the SQL literal as they are, so neither may hold a single quote.
    void register_action(const std::string& action, const std::string& key = kKey) {
        exec("INSERT INTO bot_callback_actions(bot_id,callback_key,action_json) VALUES (1,'" + key + "','" + action +
             "')");
    }
    // Writes each member with an empty or null value, the neutral form that with() fills in for a
    // case.
    static std::string action(const std::string& type, const std::string& extra = "") {
        return R"({"actionType":")" + type + R"(","text":"","media":"","mediaKind":"","tag":"","customerStatus":"",)"
               R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null)" + extra + "}";
    }
    // An action with some members replaced.
    static std::string with(const std::string& type, const Json& members) {
        auto value = Json::parse(action(type));
        for (const auto& [name, member] : members.items()) value[name] = member;
        return value.dump();
    }
    Status pressed(const Json& query) { return service->handle_callback_action(1, kToken, query); }
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& request : fake.requests()) names.push_back(request.method);
        return names;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        // sent() leaves the acknowledgement out, so this is what the chat received, in order; a
        // request without a text member would make get() throw.
        for (const auto& request : sent()) found.push_back(Json::parse(request.body)["text"].get<std::string>());
        return found;
    }
    std::size_t callback_events() const {
        std::size_t count = 0;
        for (const auto& event : events.events()) {
            if (event.name == kBotUpdateEvent) {
                // The payload is fixed to bot 1 and chat 42, so tests that press in another chat
                // cannot use this count. Events from earlier presses are included.
                EXPECT_EQ(event.payload, Json::parse(R"({"botId":1,"chatId":"42","kind":"callback"})"));
                ++count;
            }
        }
        return count;
    }
};

TEST_F(ButtonPressTest, foreign_data_and_unknown_keys_are_only_acknowledged) {
    struct Case {
        Json query;
        std::size_t events;
    };
    // The first three end at the acknowledgement: other data, the prefix without its colon, and a
    // proper key whose query has no message. The last has the right form and a chat, so the page
    // is told even though no action is stored under it.
    const std::vector<Case> cases = {
        {press("xyz"), 0},
        {press("qpb"), 0},
        {press(kKey, ""), 0},
        {press("qpb:ffffffffffffffffffffffffffffffff"), 1},
    };
    std::size_t expected_events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.dump());
        fake.reset();
        ASSERT_TRUE(pressed(c.query));
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].method, "answerCallbackQuery");
        EXPECT_EQ(fake.requests()[0].body, R"({"callback_query_id":"q1"})");
        expected_events += c.events;
        EXPECT_EQ(callback_events(), expected_events);
    }
}

TEST_F(ButtonPressTest, an_open_menu_with_a_blank_message_sends_the_default_text_and_an_empty_keyboard) {
    // The message is two blanks and the rows are an empty list: the blank text gives way to the
    // default, while the empty list still goes out as a keyboard.
    exec("INSERT INTO bot_button_templates(id,bot_id,name,message,rows_json) VALUES (7,1,'Menu','  ','[]')");
    register_action(with("open_menu", {{"templateId", 7}}));
    ASSERT_TRUE(pressed(press(kKey)));
    EXPECT_THAT(methods(), ::testing::ElementsAre("answerCallbackQuery", "sendMessage"));
    EXPECT_EQ(sent().at(0).body, R"({"chat_id":"42","reply_markup":{"inline_keyboard":[]},"text":"Choose an option"})");
    EXPECT_EQ(callback_events(), 1u);
    EXPECT_EQ(query_text("SELECT sent_by FROM bot_messages WHERE is_outgoing=1"), "button");
}

TEST_F(ButtonPressTest, a_flow_skips_nested_flows_and_stops_at_the_first_failing_step) {
    const auto send = [](const char* text) { return Json::parse(with("send_message", {{"text", text}})); };
    // Flow 1 names itself as its middle step. The step is passed over, since running it would
    // never end, and B still goes out.
    const auto nested = Json::parse(with("run_flow", {{"flowId", 1}}));
    const auto menu = Json::parse(with("open_menu", {{"templateId", 99999}}));
    // Flow 2 has a missing template between C and D, so C is sent and D is not. The steps of flow
    // 3 are an object instead of a list, which runs as a flow with no steps.
    exec("INSERT INTO bot_callback_flows(id,bot_id,name,steps_json) VALUES (1,1,'ab','" +
         Json::array({send("A"), nested, send("B")}).dump() + "'),(2,1,'cd','" +
         Json::array({send("C"), menu, send("D")}).dump() + "'),(3,1,'broken','{\"not\":\"steps\"}')");
    register_action(with("run_flow", {{"flowId", 1}}), "qpb:00000000000000000000000000000001");
    register_action(with("run_flow", {{"flowId", 2}}), "qpb:00000000000000000000000000000002");
    register_action(with("run_flow", {{"flowId", 3}}), "qpb:00000000000000000000000000000003");
    register_action(with("run_flow", {{"flowId", 404}}), "qpb:00000000000000000000000000000004");

    ASSERT_TRUE(pressed(press("qpb:00000000000000000000000000000001")));
    EXPECT_THAT(texts(), ::testing::ElementsAre("A", "B"));
    EXPECT_EQ(callback_events(), 1u);

    fake.reset();
    const auto failed = pressed(press("qpb:00000000000000000000000000000002"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "BOT_BUTTON_TEMPLATE_NOT_FOUND");
    EXPECT_THAT(texts(), ::testing::ElementsAre("C"));
    // Still 1: the failed press is not announced, although C had already gone out.
    EXPECT_EQ(callback_events(), 1u);

    fake.reset();
    ASSERT_TRUE(pressed(press("qpb:00000000000000000000000000000003")));
    EXPECT_TRUE(sent().empty());
    // Flow 3 did nothing but counts as a success, so it is announced.
    EXPECT_EQ(callback_events(), 2u);

    const auto missing = pressed(press("qpb:00000000000000000000000000000004"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

// Pressing the same buttons again must follow every change of their rows, whoever wrote it.
TEST_F(ButtonPressTest, a_changed_action_or_flow_runs_as_changed) {
    const auto send = [](const char* text) { return Json::parse(with("send_message", {{"text", text}})); };
    exec("INSERT INTO bot_callback_flows(id,bot_id,name,steps_json) VALUES (1,1,'f','" +
         Json::array({send("A"), send("B")}).dump() + "')");
    register_action(with("send_message", {{"text", "one"}}));
    register_action(with("run_flow", {{"flowId", 1}}), "qpb:00000000000000000000000000000001");
    const auto press_both = [&] {
        fake.reset();
        (void)pressed(press(kKey));
        (void)pressed(press("qpb:00000000000000000000000000000001"));
        return texts();
    };
    EXPECT_THAT(press_both(), ::testing::ElementsAre("one", "A", "B"));
    // The repeat gives anything kept from the first round a chance to be used; the updates below
    // then go straight to the tables, past the service, and must still be seen.
    EXPECT_THAT(press_both(), ::testing::ElementsAre("one", "A", "B"));

    exec("UPDATE bot_callback_actions SET action_json='" + with("send_message", {{"text", "two"}}) +
         "' WHERE callback_key='" + kKey + "'");
    exec("UPDATE bot_callback_flows SET steps_json='" + Json::array({send("C")}).dump() + "' WHERE id=1");
    EXPECT_THAT(press_both(), ::testing::ElementsAre("two", "C"));

    // Valid syntax but with the text member twice. A lenient parser would keep one of them; the
    // service refuses the action instead.
    exec("UPDATE bot_callback_actions SET action_json='{\"actionType\":\"send_message\",\"text\":\"x\",\"text\":\"y\"}'"
         " WHERE callback_key='" + std::string(kKey) + "'");
    const auto damaged = pressed(press(kKey));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "BOT_CALLBACK_ACTION_INVALID");

    exec("DELETE FROM bot_callback_flows");
    const auto deleted = pressed(press("qpb:00000000000000000000000000000001"));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "Query returned no rows");
}

TEST_F(ButtonPressTest, each_sending_type_writes_its_request) {
    // Rule 5 is switched off, yet a button that names it still sends its reply.
    exec("INSERT INTO bot_auto_reply_rules(id,bot_id,name,trigger_type,trigger_text,response,enabled) VALUES "
         "(5,1,'off','exact','x','Rule reply',0)");
    insert_bot(2, kOtherToken);
    // Rule 6 exists but belongs to bot 2, so bot 1's press gets BOT_RULE_INVALID, while the
    // unknown rule 404 gets the store's own error.
    exec("INSERT INTO bot_auto_reply_rules(id,bot_id,name,trigger_type,trigger_text,response) VALUES "
         "(6,2,'theirs','exact','x','Theirs')");
    struct Case {
        std::string action;
        std::string method;
        std::string body;  // empty: the press fails with `error`
        std::string error;
    };
    // The text goes out untrimmed, blanks included, but an empty one makes send_message invalid.
    // An empty media caption is sent as an empty string rather than left out.
    const std::vector<Case> cases = {
        {with("send_message", {{"text", " Hi "}}), "sendMessage", R"({"chat_id":"42","text":" Hi "})", ""},
        {with("send_media", {{"mediaKind", "photo"}, {"media", "https://x/p.jpg"}}), "sendPhoto",
         R"({"caption":"","chat_id":"42","photo":"https://x/p.jpg"})", ""},
        {with("send_media", {{"mediaKind", "video"}, {"media", "v1"}, {"text", "Look"}}), "sendVideo",
         R"({"caption":"Look","chat_id":"42","video":"v1"})", ""},
        {with("send_media", {{"mediaKind", "document"}, {"media", "d1"}}), "sendDocument",
         R"({"caption":"","chat_id":"42","document":"d1"})", ""},
        {with("auto_reply_flow", {{"ruleId", 5}}), "sendMessage", R"({"chat_id":"42","text":"Rule reply"})", ""},
        {with("auto_reply_flow", {{"ruleId", 6}}), "", "", "BOT_RULE_INVALID"},
        {with("auto_reply_flow", {{"ruleId", 404}}), "", "", "Query returned no rows"},
        {with("send_message", {}), "", "", "BOT_CALLBACK_ACTION_INVALID"},
        {"{not json", "", "", "BOT_CALLBACK_ACTION_INVALID"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // 31 zeros and one digit make the 32 a key needs. The nine cases take the digits 1 to 9;
        // the remainder keeps a tenth from adding a second digit.
        const auto key = "qpb:" + std::string(31, '0') + std::to_string(++index % 10);
        exec("DELETE FROM bot_callback_actions");
        register_action(c.action, key);
        fake.reset();
        const auto result = pressed(press(key));
        if (c.body.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(fake.requests().size(), 1u);
        } else {
            ASSERT_TRUE(result) << result.error();
            ASSERT_EQ(fake.requests().size(), 2u);
            EXPECT_EQ(fake.requests()[1].method, c.method);
            EXPECT_EQ(fake.requests()[1].body, c.body);
        }
    }
}

TEST_F(ButtonPressTest, tags_follow_the_user_who_pressed) {
    // All three share one chat, so the chat id cannot tell them apart and the row must be found by
    // the user who pressed. The tags of 503 are not JSON at all.
    exec("INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id,tags_json) VALUES "
         "(1,'501','-100777','[\"new\"]'),(1,'502','-100777','[\"vip\",\"new\"]'),(1,'503','-100777','oops')");
    struct Case {
        const char* type;
        const char* tag;
        std::int64_t from;
        const char* user;
        const char* tags;
    };
    // The cases build on each other, as the rows are not reset. Tags compare without regard to
    // case: VIP adds nothing to vip, and NEW removes new, leaving vip alone for 502. Unreadable
    // tags count as none, so 503 ends with just x. User 999 has no row, and 501 is looked at to
    // show that its tags stay as the second case left them.
    const Case cases[] = {
        {"apply_tag", "VIP", 502, "502", R"(["vip","new"])"},
        {"apply_tag", "VIP", 501, "501", R"(["new","VIP"])"},
        {"remove_tag", "NEW", 502, "502", R"(["vip"])"},
        {"apply_tag", "x", 503, "503", R"(["x"])"},
        {"apply_tag", "x", 999, "501", R"(["new","VIP"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.tag + " by " + std::to_string(c.from));
        exec("DELETE FROM bot_callback_actions");
        register_action(with(c.type, {{"tag", c.tag}}));
        ASSERT_TRUE(pressed(press(kKey, "-100777", c.from)));
        EXPECT_EQ(query_text(std::string("SELECT tags_json FROM bot_subscribers WHERE telegram_user_id='") + c.user + "'"),
                  c.tags);
    }
    EXPECT_EQ(query_text("SELECT tags_json FROM bot_subscribers WHERE telegram_user_id='502'"), R"(["vip"])");
}

TEST_F(ButtonPressTest, status_and_handoff_change_the_conversation) {
    // The status is stored trimmed, and the blank handoff text gives way to the default reason.
    register_action(with("update_status", {{"customerStatus", "  lead "}}), "qpb:00000000000000000000000000000001");
    register_action(with("human_handoff", {{"text", "  "}}), "qpb:00000000000000000000000000000002");
    ASSERT_TRUE(pressed(press("qpb:00000000000000000000000000000001")));
    EXPECT_EQ(query_text("SELECT customer_status FROM bot_conversations WHERE chat_id='42'"), "lead");
    ASSERT_TRUE(pressed(press("qpb:00000000000000000000000000000002")));
    // Joins the two flags as text, so 11 means both are set.
    EXPECT_EQ(query_text("SELECT ai_paused||needs_human FROM bot_conversations WHERE chat_id='42'"), "11");
    EXPECT_EQ(query_text("SELECT source_type||'|'||source_id||'|'||chat_id||'|'||reason||'|'||status FROM ai_handoff_queue"),
              "bot|1|42|Requested from bot button|open");
}

TEST_F(ButtonPressTest, an_ai_press_is_bounded_like_a_message_and_ignores_the_required_update_elsewhere) {
    add_agent();
    register_action(with("ai_agent", {{"agentId", 1}, {"text", "Tell me more"}}));
    provider_answers("More");
    ASSERT_TRUE(pressed(press(kKey)));
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_THAT(provider.requests()[0].json["instructions"].get<std::string>(),
                ::testing::StartsWith("Be brief. Respond to this Telegram button click. Return only the reply text."));
    EXPECT_EQ(query_text("SELECT sent_by FROM bot_messages WHERE is_outgoing=1 AND text='More'"), "ai_button");
    EXPECT_EQ(query_int("SELECT unread_count FROM bot_conversations WHERE chat_id='42'"), 0);

    // The answer two seconds ago holds the next press within the agent's cooldown.
    exec("UPDATE bot_messages SET created_at=datetime(" + std::to_string(kNow - 2) + ",'unixepoch') WHERE sent_by='ai_button'");
    provider.reset();
    // An answer is ready, so the empty request list means the service did not ask, not that the
    // provider failed.
    provider_answers("Again");
    ASSERT_TRUE(pressed(press(kKey)));
    EXPECT_TRUE(provider.requests().empty());

    // Without messages the cooldown has nothing to count from, so only the waiting human can hold
    // this press back.
    exec("DELETE FROM bot_messages");
    exec("UPDATE bot_conversations SET needs_human=1");
    ASSERT_TRUE(pressed(press(kKey)));
    EXPECT_TRUE(provider.requests().empty());

    // The human flag is cleared again, leaving the disabled agent as the reason for silence. As in
    // the two presses before, holding back is a success and not an error.
    exec("UPDATE bot_conversations SET needs_human=0");
    exec("UPDATE ai_agents SET enabled=0");
    ASSERT_TRUE(pressed(press(kKey)));
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(ButtonPressTest, presses_go_on_while_a_required_update_is_pending) {
    update.set_required(true);
    register_action(with("send_message", {{"text", "Still here"}}));
    ASSERT_TRUE(pressed(press(kKey)));
    EXPECT_THAT(texts(), ::testing::ElementsAre("Still here"));
    // An agent is in place, so a missing one cannot be the reason for the refusal below.
    add_agent();
    exec("DELETE FROM bot_callback_actions");
    register_action(with("ai_agent", {{"agentId", 1}}));
    const auto refused = pressed(press(kKey));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), update::kUpdateRequiredText);
}

}  // namespace
}  // namespace qp::bots::test
