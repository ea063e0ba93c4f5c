// What a bot answers on its own: the command word, the rule matcher on Unicode text, the order of
// command, rule and agent under each AI mode, the chats the bot stays silent in, and the bounds on its
// agent, against the fake Bot API and the fake AI provider.
#include "bot_answers_fixture.hpp"
#include "bots/bot_answers.hpp"
#include "common/unicode_text.hpp"

namespace qp::bots::test {
namespace {

// One expectation for a trigger against a text. The same shape serves the bare matcher and the
// rule lookup, which lower-cases both sides first.
struct TriggerCase {
    const char* type;
    const char* trigger;
    const char* text;
    bool matches;
};

TEST(CommandWord, takes_the_first_word_without_slashes_and_bot_name) {
    // The first word is cut at white space, loses its leading slashes and ends at the "@". So "
    // //Start@x  y" gives "//Start@x", then "Start@x", then "Start". Case is kept, a slash inside
    // the word stays, and an input with nothing before the "@" gives an empty word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/start@shop_bot hello", "start"}, {"start", "start"},     {"  //Start@x  y", "Start"},
        {"", ""},                           {"   ", ""},            {"@shop_bot", ""},
        {"/a/b", "a/b"},                    {"/price\tlist", "price"}, {"\u00a0/go", "go"},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(command_word(text), word) << text;
}

TEST(TriggerMatches, each_trigger_type) {
    // The matcher takes its texts as they are, so "hi " is not "hi". For "command", the trigger's
    // own slashes are dropped and the text must begin with one slash and the rest: "//start" looks
    // for "/start" and so also matches "/startle", while the text "//start" fails. "default"
    // matches even an empty text, and an unknown type such as "regex" matches nothing.
    const TriggerCase cases[] = {
        {"exact", "hi", "hi", true},          {"exact", "hi", "hi ", false},
        {"contains", "price", "the price?", true}, {"contains", "", "anything", true},
        {"starts_with", "hel", "hello", true}, {"starts_with", "llo", "hello", false},
        {"ends_with", "llo", "hello", true},   {"ends_with", "hel", "hello", false},
        {"command", "/start", "/start", true}, {"command", "//start", "/startle", true},
        {"command", "start", "/start", true},  {"command", "start", "start", false},
        {"command", "/start", "//start", false}, {"default", "x", "", true},
        {"regex", ".*", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trigger_matches(c.type, c.trigger, c.text), c.matches) << c.type << " " << c.trigger << " " << c.text;
    }
}

TEST(LowerCase, follows_the_full_unicode_mapping) {
    EXPECT_EQ(unicode_lower_case("What is the PRICE?"), "what is the price?");
    EXPECT_EQ(unicode_lower_case("ΣΑΣ"), "σας");
    EXPECT_EQ(unicode_lower_case("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(unicode_lower_case("İSTANBUL"), "i\u0307stanbul");
    EXPECT_EQ(unicode_lower_case("\u212a"), "k");
}

// Three rules fit the message once case is ignored. The disabled one is passed over, and of the
// other two the later one wins.
TEST_F(BotAnswersTest, match_rule_picks_the_newest_enabled_matching_rule) {
    add_rule("contains", "price", "old price");
    add_rule("contains", "Price", "disabled price", "[]", false);
    add_rule("contains", "PRICE", "new price",
             R"([[{"text":"Talk","kind":"callback","url":null,"callbackData":"qpb:0123456789abcdef0123456789abcdef","action":null}]])");
    auto matched = service->match_rule(1, "What is the Price?");
    ASSERT_TRUE(matched) << matched.error();
    // The result has two layers: the outer one reports a failed lookup, the inner one says whether
    // a rule matched. No match is therefore a success with an empty value.
    ASSERT_TRUE(matched->has_value());
    EXPECT_EQ((*matched)->text, "new price");
    ASSERT_EQ((*matched)->rows.size(), 1u);
    EXPECT_EQ((*matched)->rows[0][0].text, "Talk");

    auto none = service->match_rule(1, "nothing here");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    // A "default" rule gets no lower rank. Being the newest, it beats the specific "PRICE" rule
    // that matches the same text.
    add_rule("default", "", "fallback");
    EXPECT_EQ(service->match_rule(1, "What is the price?").value()->text, "fallback");
}

TEST_F(BotAnswersTest, match_rule_compares_greek_sigmas_and_dotted_capital_i_in_full_lower_case) {
    // Both sides are lower-cased as whole strings before they are compared. "ΟΣ" becomes "ος" and
    // "ΟΔΟΣ" becomes "οδος", so the endings agree, whereas a single "Σ" becomes "σ", which "οδος"
    // does not contain.
    const TriggerCase cases[] = {
        {"exact", "σας", "ΣΑΣ", true},          // the last capital sigma becomes a final sigma
        {"ends_with", "ΟΣ", "ΟΔΟΣ", true},      // trigger and text lower alike
        {"contains", "Σ", "ΟΔΟΣ", false},       // a lone capital sigma is a medial sigma, the text ends with ς
        {"contains", "ς", "οδος", true},
        {"exact", "istanbul", "İSTANBUL", false},  // İ keeps its dot as a combining character
        {"starts_with", "İs", "İSTANBUL", true},
        {"contains", "ß", "STRASSE", false},
    };
    for (const auto& c : cases) {
        // Each case needs an empty table, because a rule left from an earlier case could match
        // instead.
        exec("DELETE FROM bot_auto_reply_rules");
        add_rule(c.type, c.trigger, "yes");
        auto matched = service->match_rule(1, c.text);
        ASSERT_TRUE(matched) << matched.error();
        EXPECT_EQ(matched->has_value(), c.matches) << c.type << " " << c.trigger << " " << c.text;
    }
}

TEST_F(BotAnswersTest, a_command_reply_goes_out_as_stored_and_is_kept_as_a_rule_answer) {
    add_command("start", R"({"buttons":[],"default":"Welcome"})");
    // The bot's name after the "@" is cut off before the lookup, so this finds the command
    // "start".
    ASSERT_TRUE(incoming("/start@shop_bot"));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"chat_id":"42","text":"Welcome"})");
    const auto messages = service->list_messages(1, "42", 10).value();
    ASSERT_FALSE(messages.empty());
    // The incoming message is stored too, dated 2020, so the reply is expected at the end of the
    // list.
    EXPECT_EQ(messages.back().text, "Welcome");
    EXPECT_EQ(messages.back().sender_name, "QuillPoster");
    // Commands share the "rule" label with matched rules, and answers with that label do not count
    // towards the agent's limits.
    EXPECT_EQ(messages.back().sent_by, "rule");
    EXPECT_TRUE(messages.back().is_outgoing);
}

TEST_F(BotAnswersTest, what_each_mode_answers) {
    struct Case {
        const char* mode;
        bool agent;
        const char* text;
        const char* expected;  // the text sent, or "" for no send
    };
    // With "rules_only", a command is found with or without its slash, but its case must match, so
    // "/Start" gets nothing. "rules_first" turns to the agent when neither a command nor a rule
    // fits, and stays silent if there is no agent. "ai_only" skips the stored command even when
    // the text names it.
    const Case cases[] = {
        {"rules_only", true, "/start", "Welcome"},         {"rules_only", true, "start now", "Welcome"},
        {"rules_only", true, "/Start", ""},                {"rules_only", true, "what price?", "Ten"},
        {"rules_first", false, "hello", ""},              {"rules_first", true, "hello", "From AI"},
        {"rules_first", true, "/start", "Welcome"},        {"ai_only", true, "/start", "From AI"},
        {"ai_only", false, "/start", ""},
    };
    add_command("start", R"({"buttons":[],"default":"Welcome"})");
    add_command("off", R"({"default":"Off"})", false);
    add_rule("contains", "price", "Ten");
    provider_answers("From AI");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.text);
        exec("DELETE FROM ai_agents");
        // The clock stands still and the agent has a ten-second cooldown, so an AI answer left
        // from one case would silence the agent in the next.
        exec("DELETE FROM bot_messages");
        if (c.agent) add_agent();
        set_mode(c.mode);
        fake.reset();
        provider.reset();
        // Scripted again after the reset, so each case that reaches the agent has an answer
        // waiting.
        provider_answers("From AI");
        // Staying silent is a success as well, so the status is checked for each case and the
        // requests tell the two outcomes apart.
        ASSERT_TRUE(incoming(c.text, "m" + std::to_string(++index)));
        const auto requests = sent();
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(Json::parse(requests[0].body)["text"], c.expected);
        }
    }
}

TEST_F(BotAnswersTest, a_rule_with_buttons_sends_its_keyboard) {
    add_rule("contains", "price", "Ten",
             R"([[{"text":"Talk","kind":"callback","url":null,"callbackData":"qpb:0123456789abcdef0123456789abcdef","action":null}]])");
    ASSERT_TRUE(incoming("What is the PRICE?"));
    ASSERT_EQ(sent().size(), 1u);
    // The stored "callbackData" goes out as "callback_data", and the kind and the null fields are
    // left out. Comparing parsed JSON keeps the order of keys from mattering.
    EXPECT_EQ(Json::parse(sent()[0].body)["reply_markup"],
              Json::parse(R"({"inline_keyboard":[[{"callback_data":"qpb:0123456789abcdef0123456789abcdef","text":"Talk"}]]})"));
}

TEST_F(BotAnswersTest, paused_or_handed_over_chats_get_nothing) {
    add_command("start", R"({"default":"Welcome"})");
    // The agent is enabled and the mode is "ai_only", so without the flags this message would be
    // answered.
    add_agent();
    set_mode("ai_only");
    for (const char* flags : {"ai_paused=1", "needs_human=1"}) {
        // Clears both flags before setting one, so each is shown to be enough by itself. The flag
        // text also serves as a distinct message id.
        exec(std::string("UPDATE bot_conversations SET ai_paused=0,needs_human=0,") + flags);
        ASSERT_TRUE(incoming("/start", flags));
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(provider.requests().empty());
    }
}

// Unlike a paused chat, a required update is reported as an error, and it stops the answer before
// anything reaches the Bot API.
TEST_F(BotAnswersTest, the_required_update_stops_every_answer) {
    add_command("start", R"({"default":"Welcome"})");
    update.set_required(true);
    const auto answered = incoming("/start");
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), update::kUpdateRequiredText);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BotAnswersTest, a_command_without_a_default_fails_with_the_api_code_and_stores_nothing) {
    add_command("start", R"({"buttons":[]})");
    add_command("broken", "not json");
    // A missing default is sent as an empty text. The fake answers exactly that text with a 400,
    // so the failure comes from the API and not from a check beforehand.
    fake.script(kToken, "sendMessage",
                fake_bot_api::FakeBotApi::envelope({{"ok", false}, {"error_code", 400}, {"description", "empty"}}, 400),
                fake_bot_api::Match{"text", ""});
    const auto answered = incoming("/start");
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "BOT_API_ERROR");
    // An outgoing message is kept after a successful send, so the refused one leaves no row.
    EXPECT_EQ(query_int("SELECT count(*) FROM bot_messages WHERE is_outgoing=1"), 0);
    set_mode("rules_only");
    // Responses that are not valid JSON produce no answer and no error. The count of one below is
    // the failed "/start" from before.
    ASSERT_TRUE(incoming("/broken", "m2"));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(BotAnswersTest, the_agent_answers_with_the_chat_as_context_and_its_reply_is_kept_as_ai) {
    add_agent();
    set_mode("ai_only");
    provider_answers("Hi there");
    // Dated two hours before the incoming message, so it comes first in the context. An outgoing
    // message is given the role "assistant", whatever sent it.
    exec("INSERT INTO bot_messages(bot_id,chat_id,message_id,is_outgoing,text,sent_by,created_at) VALUES "
         "(1,'42','m0',1,'Earlier answer','rule','2019-12-31 22:00:00')");
    ASSERT_TRUE(incoming("hello"));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto instructions = requests[0].json["instructions"].get<std::string>();
    EXPECT_THAT(instructions, ::testing::StartsWith(
                                  "Be brief. Reply as this Telegram bot in a friendly style. Return only the reply text."));
    // "hello" appears twice: once from the chat history, where incoming stored it before the
    // answer ran, and once as the message being answered.
    EXPECT_EQ(requests[0].json["input"],
              Json::parse(R"([{"role":"assistant","content":"Earlier answer"},{"role":"user","content":"hello"},)"
                          R"({"role":"user","content":"hello"}])"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].body, R"({"chat_id":"42","text":"Hi there"})");
    EXPECT_EQ(query_text("SELECT sent_by FROM bot_messages WHERE is_outgoing=1 AND text='Hi there'"), "ai");
    // The chat began with three unread messages; the agent's answer marks it as read.
    EXPECT_EQ(query_int("SELECT unread_count FROM bot_conversations WHERE chat_id='42'"), 0);
}

// The assistant itself refuses a blank completion; either way nothing blank reaches the chat.
TEST_F(BotAnswersTest, a_blank_agent_reply_is_not_sent_yet_the_chat_counts_as_read) {
    add_agent();
    set_mode("ai_only");
    provider_answers("  \n ");
    const auto answered = incoming("hello");
    // The blank reply surfaces as an error, and the provider was asked once. The unread count
    // still falls from three to zero, so marking the chat as read does not depend on a successful
    // send.
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "AI_RESPONSE_EMPTY");
    EXPECT_EQ(provider.requests().size(), 1u);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(query_int("SELECT unread_count FROM bot_conversations WHERE chat_id='42'"), 0);
}

TEST_F(BotAnswersTest, the_agent_answers_only_while_enabled_and_within_its_limits) {
    struct Case {
        const char* name;
        bool enabled;
        int cooldown;
        int max_replies;
        std::vector<std::pair<const char*, std::int64_t>> earlier;  // (sent_by, seconds before now)
        bool asks;
    };
    // The cooldown ends at its exact length: an answer 9 seconds old blocks a 10-second cooldown,
    // one 10 seconds old does not. Button answers by the agent count, rule and user messages do
    // not. The hourly cases set the cooldown to 0 to test the maximum alone: answers 100 and 3000
    // seconds old reach a limit of 2, but one 3700 seconds old is past the 3600 that count.
    const std::vector<Case> cases = {
        {"no earlier answer", true, 10, 5, {}, true},
        {"disabled agent", false, 10, 5, {}, false},
        {"within the cooldown", true, 10, 5, {{"ai", 9}}, false},
        {"a button answer within the cooldown", true, 10, 5, {{"ai_button", 3}}, false},
        {"just past the cooldown", true, 10, 5, {{"ai", 10}}, true},
        {"rule answers do not count", true, 10, 1, {{"rule", 1}, {"user", 2}}, true},
        {"the hour's maximum reached", true, 0, 2, {{"ai", 100}, {"ai", 3000}}, false},
        {"older answers fall out of the hour", true, 0, 2, {{"ai", 100}, {"ai", 3700}}, true},
        {"another chat's answers do not count", true, 10, 5, {}, true},
    };
    set_mode("ai_only");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bot 1 is unlinked before its agent is deleted; add_agent links the new one.
        exec("UPDATE telegram_bots SET ai_agent_id=NULL");
        exec("DELETE FROM ai_agents");
        exec("DELETE FROM bot_messages");
        add_agent(c.enabled, c.cooldown, c.max_replies);
        // Times are written as UTC text relative to kNow, where the manual clock stands. An answer
        // 9 seconds old is stored as 2029-12-31 23:59:51, so the boundary cases do not depend on
        // how fast the test runs.
        for (const auto& [by, ago] : c.earlier) {
            exec("INSERT INTO bot_messages(bot_id,chat_id,message_id,is_outgoing,text,sent_by,created_at) VALUES "
                 "(1,'42','e" + std::to_string(++index) + "',1,'x','" + by + "',datetime(" + std::to_string(kNow - ago) +
                 ",'unixepoch'))");
        }
        // This case needs a row in a second chat, which the table cannot express. At one second
        // old it would fall within the cooldown if chats were counted together.
        if (std::string(c.name) == "another chat's answers do not count") {
            exec("INSERT INTO bot_messages(bot_id,chat_id,message_id,is_outgoing,text,sent_by,created_at) VALUES "
                 "(1,'43','o',1,'x','ai',datetime(" + std::to_string(kNow - 1) + ",'unixepoch'))");
        }
        provider.reset();
        provider_answers("Sure");
        ASSERT_TRUE(incoming("hello", "in" + std::to_string(++index)));
        // Counted at the provider, because the limits must stop the question itself and not just
        // the sending of its answer.
        EXPECT_EQ(provider.requests().size(), c.asks ? 1u : 0u);
    }
}

}  // namespace
}  // namespace qp::bots::test
