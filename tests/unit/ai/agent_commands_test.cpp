// Agents, knowledge, custom actions and the account and chat AI settings through the real dispatcher on a
// real store.
#include <gtest/gtest.h>

#include "commands/ai_agent_commands.hpp"
#include "commands/shell_commands.hpp"
#include "db/database.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

// Runs the agent, knowledge, custom action and AI setting commands and checks both their answers
// and the rows they leave behind. Each test goes through the fixture's `ok` for a call that must
// succeed and `error` for one that must be refused. `exec` and `count` open their own connection
// to the same database, to seed rows, set times and confirm that a refusal stored nothing. The
// JSON builders give complete, valid input, so a test changes just the fields it is about. Account
// rows must exist before a setting is saved for them, since the foreign keys are enforced.
class AiAgentCommands : public test::DispatcherTest {
protected:
    AiAgentCommands() : DispatcherTest("qp-ai-agents") {}
    void register_commands(Dispatcher& dispatcher) override {
        register_ai_agent_commands(dispatcher);
        register_shell_commands(dispatcher);
    }

    // The ASSERT macros leave only this helper, not the test that called it. A failed statement
    // marks the test as failed, but the lines after the call still run.
    void exec(const std::string& sql) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // A failed connection or query gives -1, which no COUNT can return, so a broken query cannot
    // pass for an empty table when a single count is compared with 0.
    std::int64_t count(const std::string& sql) {
        auto connection = database().connect();
        return connection ? connection->query_int(sql).value_or(-1) : -1;
    }
    // Account 2 is inserted before account 1 but has the later creation time, so a list that
    // simply followed insertion order would come out as 2, 1 and fail. The ids are fixed so that
    // tests can name accounts 1 and 2 directly.
    void add_accounts() {
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory, created_at) VALUES "
             "(2,'u2','second','s2','2026-01-02 00:00:00'),(1,'u1','first','s1','2026-01-01 00:00:00')");
    }

    // Every number here lies inside the range that saving allows, for example 20 context messages
    // out of 1 to 50, so a value that comes back changed was changed by the test's own edit.
    static Json agent_input() {
        return Json{{"name", "Helper"},          {"description", "d"},        {"provider", "openai"},
                    {"model", ""},               {"systemPrompt", "Be kind"}, {"defaultLanguage", "auto"},
                    {"replyStyle", "friendly"},  {"contextMessages", 20},     {"mode", "suggest"},
                    {"sameLanguage", true},      {"naturalMalaysian", false}, {"useCrm", true},
                    {"cooldownSeconds", 10},     {"maxConsecutiveReplies", 5}, {"groupingSeconds", 3},
                    {"keywordExclusions", Json::array()}, {"enabled", true}};
    }
    // Without an id the key is left out of the arguments altogether and a new agent is created;
    // with an id the existing row is updated.
    Json save_agent(const Json& input, std::optional<std::int64_t> id = std::nullopt) {
        Json args{{"input", input}};
        if (id) args["id"] = *id;
        return ok("save_ai_agent", args);
    }
    // The id and both times are placeholders that a save must not take over. The knowledge test
    // relies on this when it checks that the stored id is not 0 and the creation time is not "x".
    static Json knowledge(std::int64_t agent, const std::string& category, const std::string& title,
                          const std::string& content = "text") {
        return Json{{"id", 0},           {"agentId", agent}, {"category", category}, {"title", title},
                    {"content", content}, {"enabled", true},  {"createdAt", "x"},     {"updatedAt", "y"}};
    }
    // The id 77 and the dates in 2000 play the same part as the placeholders in `knowledge`: if
    // one of them shows up in an answer, the command has trusted a field it should have set
    // itself.
    static Json action(const std::string& name, const std::string& prompt, bool favourite = false) {
        return Json{{"id", 77}, {"name", name}, {"prompt", prompt}, {"favourite", favourite},
                    {"createdAt", "2000-01-01"}, {"updatedAt", "2000-01-01"}};
    }
};

TEST_F(AiAgentCommands, agent_checks_run_in_order_and_nothing_is_stored_on_refusal) {
    EXPECT_EQ(ok("list_ai_agents"), Json::array());
    struct Case {
        const char* what;
        Json patch;
        std::string expected;
    };
    // The first case breaks two rules at once, and the provider's error has to win, which fixes
    // the order of the checks. The prompt case has 49,990 letters and 11 blanks, 50,001 in all;
    // trimmed it would fit within 50,000, so the length must be measured before trimming. The
    // blank name includes U+3000, the ideographic space, so blank means more than ASCII
    // whitespace.
    const Case cases[] = {
        {"capital provider before blank name", {{"provider", "OPENAI"}, {"name", " "}}, "AI_PROVIDER_UNSUPPORTED"},
        {"blank name", {{"name", " \t\u3000"}}, "AI_AGENT_INVALID"},
        {"blank prompt", {{"systemPrompt", "   "}}, "AI_AGENT_INVALID"},
        {"prompt over the limit by blanks", {{"systemPrompt", std::string(49'990, 'a') + std::string(11, ' ')}},
         "AI_AGENT_INVALID"},
        {"capital mode", {{"mode", "Automatic"}}, "AI_AGENT_INVALID"},
        {"padded mode", {{"mode", " automatic"}}, "AI_AGENT_INVALID"},
    };
    for (const auto& c : cases) {
        Json input = agent_input();
        // `update` overwrites only the keys named in the patch. The rest of the input stays valid,
        // so the refusal can only come from the patched fields.
        input.update(c.patch);
        EXPECT_EQ(error("save_ai_agent", {{"input", input}}), c.expected) << c.what;
    }
    // Input that does not decode is refused with a message naming the missing field or the
    // expected struct, not with one of the AI_ codes above.
    Json missing = agent_input();
    missing.erase("enabled");
    EXPECT_NE(error("save_ai_agent", {{"input", missing}}).find("missing field `enabled`"), std::string::npos);
    EXPECT_NE(error("save_ai_agent", {{"input", 5}}).find("struct AiAgentInput"), std::string::npos);
    // The input is valid here, so the refusal comes from the unknown id: saving with an id never
    // falls back to creating an agent.
    EXPECT_EQ(error("save_ai_agent", {{"id", 999}, {"input", agent_input()}}),
              "Unable to load AI agent: Query returned no rows");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_agents"), 0);
}

TEST_F(AiAgentCommands, agent_save_trims_clamps_and_answers_twenty_keys) {
    Json input = agent_input();
    // Exactly 50,000 characters is the longest prompt accepted; the refusal test covers 50,001.
    input["systemPrompt"] = std::string(50'000, 'p');
    EXPECT_EQ(save_agent(input)["systemPrompt"], std::string(50'000, 'p'));

    struct Case {
        std::int64_t context, cooldown, consecutive, grouping;
        std::int64_t want_context, want_cooldown, want_consecutive, want_grouping;
    };
    // Each row holds four inputs and then the four values expected back. Numbers out of range are
    // pulled to the nearest bound and not refused: the first row goes below the lower bounds, so a
    // cooldown of -5 becomes 0 and a context of 0 becomes 1, and the second goes above the upper
    // ones, so 100,000 seconds becomes 86,400 and 999 messages become 50.
    const Case cases[] = {{0, -5, 0, -1, 1, 0, 1, 0}, {999, 100'000, 50, 45, 50, 86'400, 20, 30}};
    for (const auto& c : cases) {
        input = agent_input();
        input["contextMessages"] = c.context;
        input["cooldownSeconds"] = c.cooldown;
        input["maxConsecutiveReplies"] = c.consecutive;
        input["groupingSeconds"] = c.grouping;
        auto saved = save_agent(input);
        EXPECT_EQ(saved["contextMessages"], c.want_context);
        EXPECT_EQ(saved["cooldownSeconds"], c.want_cooldown);
        EXPECT_EQ(saved["maxConsecutiveReplies"], c.want_consecutive);
        EXPECT_EQ(saved["groupingSeconds"], c.want_grouping);
    }

    // Every text field is padded, because not all of them are treated alike: name, description,
    // model and prompt come back trimmed, while the default language and reply style keep their
    // spaces.
    input = agent_input();
    input["name"] = " Name ";
    input["description"] = " x ";
    input["model"] = " m ";
    input["systemPrompt"] = " prompt ";
    input["defaultLanguage"] = " auto ";
    input["replyStyle"] = " warm ";
    // Blank keywords are dropped and the others trimmed, so four entries become two. The one with
    // quotation marks tests the escaping when the list is stored as JSON text.
    input["keywordExclusions"] = Json{" refund ", "", "  ", "\"quoted\""};
    auto saved = save_agent(input);
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items()) keys.push_back(key);
    // Comparing vectors checks the order of the keys as well as their names, so an answer whose
    // keys were sorted alphabetically would fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "provider", "model", "systemPrompt",
                                              "defaultLanguage", "replyStyle", "contextMessages", "mode",
                                              "sameLanguage", "naturalMalaysian", "useCrm", "cooldownSeconds",
                                              "maxConsecutiveReplies", "groupingSeconds", "keywordExclusions",
                                              "enabled", "createdAt", "updatedAt"}));
    EXPECT_EQ(saved["name"], "Name");
    EXPECT_EQ(saved["description"], "x");
    EXPECT_EQ(saved["model"], "m");
    EXPECT_EQ(saved["systemPrompt"], "prompt");
    EXPECT_EQ(saved["defaultLanguage"], " auto ");
    EXPECT_EQ(saved["replyStyle"], " warm ");
    EXPECT_EQ(saved["naturalMalaysian"], false);
    EXPECT_EQ(saved["keywordExclusions"], (Json{"refund", "\"quoted\""}));
    const auto id = saved["id"].get<std::int64_t>();
    auto connection = database().connect();
    // Reads the column itself, to show that the cleaned list is what was stored and that the
    // cleaning is not done only while the answer is built.
    EXPECT_EQ(connection->query_text("SELECT keyword_exclusions FROM ai_agents WHERE id=" + std::to_string(id)).value(),
              R"(["refund","\"quoted\""])");

    // Of 60 keywords the first 50 are kept, w0 to w49, and the rest are cut without an error.
    Json words = Json::array();
    for (int i = 0; i < 60; ++i) words.push_back("w" + std::to_string(i));
    input["keywordExclusions"] = words;
    auto updated = save_agent(input, id);
    ASSERT_EQ(updated["keywordExclusions"].size(), 50u);
    EXPECT_EQ(updated["keywordExclusions"][49], "w49");
    EXPECT_EQ(updated["id"], id);
}

TEST_F(AiAgentCommands, agents_list_enabled_first_then_most_recently_saved) {
    const auto a = save_agent(agent_input())["id"].get<std::int64_t>();
    Json disabled = agent_input();
    disabled["enabled"] = false;
    const auto b = save_agent(disabled)["id"].get<std::int64_t>();
    const auto c = save_agent(agent_input())["id"].get<std::int64_t>();
    // Appending the id gives each row its own second, such as 00:00:03 for id 3, so the order does
    // not depend on how quickly the saves ran. This works only while the ids have a single digit.
    exec("UPDATE ai_agents SET updated_at='2026-01-01 00:00:0' || id");
    // The disabled agent gets the latest time of the three and must still come last, which proves
    // that the enabled flag is compared before the time.
    exec("UPDATE ai_agents SET updated_at='2026-01-02 00:00:00' WHERE id=" + std::to_string(b));
    std::vector<std::int64_t> order;
    for (const auto& agent : ok("list_ai_agents")) order.push_back(agent["id"].get<std::int64_t>());
    EXPECT_EQ(order, (std::vector<std::int64_t>{c, a, b}));
}

TEST_F(AiAgentCommands, knowledge_saves_lists_and_refuses) {
    const auto agent = save_agent(agent_input())["id"].get<std::int64_t>();
    const auto other = save_agent(agent_input())["id"].get<std::int64_t>();

    // One character over the limit; the save of exactly 200,000 further down must succeed.
    EXPECT_EQ(error("save_ai_knowledge", {{"value", knowledge(agent, "c", "t", std::string(200'001, 'k'))}}),
              "AI_KNOWLEDGE_INVALID");
    EXPECT_EQ(error("save_ai_knowledge", {{"value", knowledge(agent, "c", "  ")}}), "AI_KNOWLEDGE_INVALID");
    EXPECT_EQ(error("save_ai_knowledge", {{"value", knowledge(agent, "c", "t", " \n")}}), "AI_KNOWLEDGE_INVALID");
    // An unknown agent passes the command's own checks and is stopped by the database, whose text
    // reaches the caller unchanged.
    EXPECT_EQ(error("save_ai_knowledge", {{"value", knowledge(999, "c", "t")}}), "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("save_ai_knowledge", {{"id", 999}, {"value", knowledge(agent, "c", "t")}}), "Query returned no rows");
    EXPECT_NE(error("save_ai_knowledge", {{"value", "x"}}).find("struct AiKnowledge"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_agent_knowledge"), 0);

    // A category of blanks is accepted and trimmed away, unlike a blank title or content, which
    // are refused above.
    auto big = ok("save_ai_knowledge", {{"value", knowledge(agent, "   ", " T ", std::string(200'000, 'k'))}});
    EXPECT_EQ(big["category"], "");
    EXPECT_EQ(big["title"], "T");
    EXPECT_EQ(big["agentId"], agent);
    EXPECT_NE(big["id"], 0);
    EXPECT_NE(big["createdAt"], "x");

    // The update names another agent, yet the answer keeps the first one: an entry stays with the
    // agent it was created for, while category and enabled do change.
    Json moved = knowledge(other, "alpha", "Moved");
    moved["enabled"] = false;
    auto updated = ok("save_ai_knowledge", {{"id", big["id"]}, {"value", moved}});
    EXPECT_EQ(updated["agentId"], agent);
    EXPECT_EQ(updated["category"], "alpha");
    EXPECT_EQ(updated["enabled"], false);

    ok("save_ai_knowledge", {{"value", knowledge(agent, "Zeta", "b")}});
    ok("save_ai_knowledge", {{"value", knowledge(other, "alpha", "a")}});
    const auto titles = [&](const Json& args) {
        std::vector<std::string> seen;
        for (const auto& entry : ok("list_ai_knowledge", args)) seen.push_back(entry["title"].get<std::string>());
        return seen;
    };
    // "Zeta" sorts before "alpha" because categories are compared with capitals first. Within
    // "alpha" the title "a" comes before "Moved", which a plain byte comparison of the titles
    // would reverse.
    EXPECT_EQ(titles(Json::object()), (std::vector<std::string>{"b", "a", "Moved"}));
    // A null agentId means the same as a missing one: entries of all agents are listed.
    EXPECT_EQ(titles({{"agentId", nullptr}}), (std::vector<std::string>{"b", "a", "Moved"}));
    EXPECT_EQ(titles({{"agentId", agent}}), (std::vector<std::string>{"b", "Moved"}));

    // The second round deletes an entry that is already gone and must succeed as well, so deleting
    // can be repeated.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(ok("delete_ai_knowledge", {{"id", big["id"]}}).is_null());
    EXPECT_EQ(titles({{"agentId", agent}}), (std::vector<std::string>{"b"}));
}

TEST_F(AiAgentCommands, custom_actions_save_only_name_prompt_and_favourite) {
    EXPECT_EQ(error("save_ai_custom_action", {{"action", action(" ", "p")}}), "AI_ACTION_INVALID");
    EXPECT_EQ(error("save_ai_custom_action", {{"action", action("n", "\t")}}), "AI_ACTION_INVALID");
    EXPECT_EQ(error("save_ai_custom_action", {{"id", 999}, {"action", action("n", "p")}}), "Query returned no rows");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_custom_actions"), 0);

    // Only the outer blanks are trimmed; the braces inside the prompt must come through untouched.
    auto first = ok("save_ai_custom_action", {{"action", action(" beta ", " Visit {{url}} ")}});
    EXPECT_EQ(first["name"], "beta");
    EXPECT_EQ(first["prompt"], "Visit {{url}}");
    EXPECT_NE(first["id"], 77);
    EXPECT_NE(first["createdAt"], "2000-01-01");
    // The first action is still called "beta" at this point, so this save also shows that names
    // need not be unique.
    ok("save_ai_custom_action", {{"action", action("beta", "again")}});
    ok("save_ai_custom_action", {{"action", action("Alpha", "p")}});
    // The row is chosen by the id argument and not by the 77 inside the action. Renamed to "zulu"
    // it would sort last, so its first place in the list below can come only from the favourite
    // flag.
    auto favourite = ok("save_ai_custom_action", {{"id", first["id"]}, {"action", action("zulu", "p", true)}});
    EXPECT_EQ(favourite["id"], first["id"]);
    EXPECT_NE(favourite["updatedAt"], "2000-01-01");
    std::vector<std::string> names;
    for (const auto& entry : ok("list_ai_custom_actions")) names.push_back(entry["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"zulu", "Alpha", "beta"}));
}

TEST_F(AiAgentCommands, account_and_chat_settings_refuse_store_and_default) {
    add_accounts();
    // Accounts with no saved setting are still listed, switched off and with null for the agent
    // and the mode.
    EXPECT_EQ(ok("list_ai_account_settings"),
              (Json{{{"accountId", 1}, {"agentId", nullptr}, {"enabled", false}, {"modeOverride", nullptr}},
                    {{"accountId", 2}, {"agentId", nullptr}, {"enabled", false}, {"modeOverride", nullptr}}}));

    // Modes are matched exactly, so a capital letter or a leading space is refused for accounts
    // and chats alike.
    for (const char* mode : {"", "Automatic", " automatic"}) {
        EXPECT_EQ(error("save_ai_account_setting", {{"value", {{"accountId", 1}, {"enabled", true}, {"modeOverride", mode}}}}),
                  "AI_MODE_INVALID");
        EXPECT_EQ(error("save_ai_chat_setting",
                        {{"value", {{"accountId", 1}, {"chatId", "5"}, {"paused", false}, {"modeOverride", mode}}}}),
                  "AI_MODE_INVALID");
    }
    // Both an unknown agent and an unknown account are left to the foreign keys, so the caller
    // sees the database's text.
    EXPECT_EQ(error("save_ai_account_setting", {{"value", {{"accountId", 1}, {"enabled", true}, {"agentId", 999}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("save_ai_account_setting", {{"value", {{"accountId", 42}, {"enabled", true}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("save_ai_chat_setting", {{"value", {{"accountId", 1}, {"chatId", "5"}, {"paused", false}, {"agentId", 999}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_NE(error("save_ai_chat_setting", {{"value", {{"accountId", 1}, {"paused", false}}}}).find("missing field `chatId`"),
              std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_account_settings") + count("SELECT COUNT(*) FROM ai_chat_settings"), 0);

    const Json unsaved{{"accountId", 1}, {"chatId", "5"}, {"agentId", nullptr}, {"enabledOverride", nullptr},
                       {"modeOverride", nullptr}, {"paused", false}};
    // Reading a chat that was never saved answers with defaults and must not create a row, which
    // the count after it confirms.
    EXPECT_EQ(ok("get_ai_chat_setting", {{"accountId", 1}, {"chatId", "5"}}), unsaved);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_chat_settings"), 0);

    const auto agent = save_agent(agent_input())["id"].get<std::int64_t>();
    const Json account{{"accountId", 2}, {"agentId", agent}, {"enabled", true}, {"modeOverride", "approval"}};
    EXPECT_EQ(ok("save_ai_account_setting", {{"value", account}}), account);
    // The chat id is kept exactly as given. " 5 " and "5" are therefore two different chats, and
    // the last read of "5" in this block still finds nothing saved.
    const Json chat{{"accountId", 1}, {"chatId", " 5 "}, {"agentId", agent}, {"enabledOverride", false},
                    {"modeOverride", "automatic"}, {"paused", false}};
    EXPECT_EQ(ok("save_ai_chat_setting", {{"value", chat}}), chat);
    const Json second{{"accountId", 1}, {"chatId", " 5 "}, {"agentId", nullptr}, {"enabledOverride", false},
                      {"modeOverride", nullptr}, {"paused", true}};
    // Saving the same chat again replaces the whole setting: the agent and mode left out here
    // become null and do not keep their earlier values, and the count stays at one row.
    EXPECT_EQ(ok("save_ai_chat_setting", {{"value", {{"accountId", 1}, {"chatId", " 5 "}, {"enabledOverride", false},
                                                     {"paused", true}}}}),
              second);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_chat_settings"), 1);
    EXPECT_EQ(ok("get_ai_chat_setting", {{"accountId", 1}, {"chatId", " 5 "}}), second);
    EXPECT_EQ(ok("get_ai_chat_setting", {{"accountId", 1}, {"chatId", "5"}}), unsaved);

    // A missing agentId clears an earlier agent.
    ok("save_ai_account_setting", {{"value", {{"accountId", 1}, {"agentId", agent}, {"enabled", true}}}});
    ok("save_ai_account_setting", {{"value", {{"accountId", 1}, {"enabled", true}}}});
    EXPECT_EQ(ok("list_ai_account_settings")[0]["agentId"], nullptr);
}

TEST_F(AiAgentCommands, deleting_an_agent_takes_its_knowledge_and_clears_the_settings) {
    add_accounts();
    const auto agent = save_agent(agent_input())["id"].get<std::int64_t>();
    ok("save_ai_knowledge", {{"value", knowledge(agent, "c", "t")}});
    ok("save_ai_account_setting", {{"value", {{"accountId", 1}, {"agentId", agent}, {"enabled", true},
                                              {"modeOverride", "approval"}}}});
    ok("save_ai_chat_setting", {{"value", {{"accountId", 1}, {"chatId", "9"}, {"agentId", agent},
                                           {"enabledOverride", true}, {"modeOverride", "suggest"}, {"paused", true}}}});
    // Deleting an agent twice succeeds both times, just as it does for knowledge entries.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(ok("delete_ai_agent", {{"id", agent}}).is_null());
    EXPECT_EQ(ok("list_ai_agents"), Json::array());
    EXPECT_EQ(ok("list_ai_knowledge"), Json::array());
    // Only the link to the agent is cleared. The setting row survives with its enabled flag and
    // mode, and the same holds for the chat setting below.
    EXPECT_EQ(ok("list_ai_account_settings")[0],
              (Json{{"accountId", 1}, {"agentId", nullptr}, {"enabled", true}, {"modeOverride", "approval"}}));
    EXPECT_EQ(ok("get_ai_chat_setting", {{"accountId", 1}, {"chatId", "9"}}),
              (Json{{"accountId", 1}, {"chatId", "9"}, {"agentId", nullptr}, {"enabledOverride", true},
                    {"modeOverride", "suggest"}, {"paused", true}}));
}

}  // namespace
}  // namespace qp::commands
