// The readers the reply pipeline uses: the knowledge chosen for a message and the decoding of an agent row,
// on a real store.
#include <gtest/gtest.h>

#include "ai/agents.hpp"
#include "ai/knowledge.hpp"
#include "support/store_fixture.hpp"

namespace qp::ai {
namespace {

// Two agents are seeded so that a test can plant rows for agent 2 and check that a query for agent
// 1 leaves them out.
class KnowledgeTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the inserts would run on a store that may not have been set up.
        if (HasFatalFailure()) return;
        exec("INSERT INTO ai_providers (provider, display_name) VALUES ('openai','OpenAI')");
        exec("INSERT INTO ai_agents (id, name, provider, system_prompt) VALUES (1,'a','openai','p'),(2,'b','openai','p')");
    }
    void add(const std::string& category, const std::string& title, const std::string& content, bool enabled = true,
             int agent = 1) {
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto statement = connection->prepare(
            "INSERT INTO ai_agent_knowledge (agent_id, category, title, content, enabled) VALUES (?1,?2,?3,?4,?5)");
        ASSERT_TRUE(statement) << statement.error();
        statement->bind(1, agent).bind(2, category).bind(3, title).bind(4, content).bind(5, enabled);
        ASSERT_TRUE(statement->run());
    }
    // Queries agent 1. An error records a failure and returns "<error>", so the caller's
    // comparison fails too instead of reading a value that is not there.
    std::string relevant(const std::string& message) {
        auto block = relevant_knowledge(db(), 1, message);
        EXPECT_TRUE(block) << block.error();
        return block.value_or("<error>");
    }
};

TEST_F(KnowledgeTest, tokens_are_lowered_runs_of_letters_and_digits_of_three_bytes_or_more) {
    struct Case {
        const char* message;
        std::vector<std::string> tokens;
    };
    // Repeats are kept, so price appears twice, while ok and 2x fall under the three bytes. The
    // limit counts bytes, not characters: 价格 is two characters but six bytes of UTF-8. Hyphen,
    // underscore and emoji all split, which leaves a, b and c too short.
    const Case cases[] = {
        {"Price? PRICE!! ok", {"price", "price"}},
        {"ÉTÉ", {"été"}},
        {"harga 价格 ok 2x 100", {"harga", "价格", "100"}},
        {"a-b_c🙂abc", {"abc"}},
        {"ok", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(knowledge_tokens(c.message), c.tokens) << c.message;
}

TEST_F(KnowledgeTest, entries_are_scored_by_message_tokens_and_cut_at_eight) {
    add("Sales", "Prices", "Our plans");
    add("Sales", "Opening hours", "Nine to five");
    // The token price is found inside the word Prices, so a match need not be a whole word. The
    // opening hours entry scores nothing and is left out.
    EXPECT_EQ(relevant("Price? PRICE!! ok"), "[Sales] Prices\nOur plans");

    add("Info", "Summer", "été prices", true);
    add("Info", "Musim", "harga 价格", true);
    // This row holds price, harga and été but is disabled, so it would show up in the results
    // below if the enabled flag were ignored.
    add("Info", "Hidden", "price harga été", false);
    EXPECT_EQ(relevant("ÉTÉ"), "[Info] Summer\nété prices");
    EXPECT_EQ(relevant("harga"), "[Info] Musim\nharga 价格");
    EXPECT_EQ(relevant("价格"), "[Info] Musim\nharga 价格");
    // Two tokens beat one; equal scores keep category, then title order.
    EXPECT_EQ(relevant("price price hours"),
              "[Info] Summer\nété prices\n\n[Sales] Prices\nOur plans\n\n[Sales] Opening hours\nNine to five");
}

TEST_F(KnowledgeTest, a_ninth_match_is_cut_and_a_message_without_tokens_takes_the_first_eight) {
    // Ten matching rows go in from J down to A, so insertion order is the reverse of the title
    // order the result must have.
    for (char title = 'J'; title >= 'A'; --title) add("Cat", std::string(1, title) + " shipping", "body");
    // This disabled title sorts before "A shipping"; if it took one of the eight places, "H
    // shipping" would drop out.
    add("Cat", "0 shipping", "off", false);
    add("Cat", "Other", "body", true, 2);
    std::string expected;
    for (char title = 'A'; title <= 'H'; ++title) {
        if (!expected.empty()) expected += "\n\n";
        expected += "[Cat] " + std::string(1, title) + " shipping\nbody";
    }
    EXPECT_EQ(relevant("shipping?"), expected);
    EXPECT_EQ(relevant("ok"), expected);
    // This message does have tokens, but none matches, so the result is empty and does not fall
    // back to the first eight as "ok" does.
    EXPECT_EQ(relevant("nothing matches"), "");
}

TEST_F(KnowledgeTest, content_is_cut_to_eight_thousand_characters) {
    std::string content;
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would stop after 4'000 of them.
    for (int i = 0; i < 9'000; ++i) content += "é";
    add("C", "Long", content);
    std::string cut;
    for (int i = 0; i < 8'000; ++i) cut += "é";
    EXPECT_EQ(relevant("long"), "[C] Long\n" + cut);
}

TEST_F(KnowledgeTest, unreadable_keyword_exclusions_decode_as_none) {
    struct Case {
        const char* stored;
        std::vector<std::string> keywords;
    };
    // One element that is not a string discards the whole list: ["a",1] gives no keywords, not
    // just a.
    const Case cases[] = {
        {"not json", {}}, {"{}", {}}, {"[1]", {}}, {"[\"a\",1]", {}}, {"[\"refund\",\"cancel\"]", {"refund", "cancel"}},
    };
    for (const auto& c : cases) {
        auto connection = db().connect();
        ASSERT_TRUE(connection);
        auto statement = connection->prepare("UPDATE ai_agents SET keyword_exclusions=?1 WHERE id=1");
        ASSERT_TRUE(statement);
        statement->bind(1, std::string(c.stored));
        ASSERT_TRUE(statement->run());
        auto agent = get_agent(db(), 1);
        ASSERT_TRUE(agent) << agent.error();
        EXPECT_EQ(agent->keyword_exclusions, c.keywords) << c.stored;
    }
    // A blob in a text column is not forgiven the way a bad keyword list is: the whole load fails.
    exec("UPDATE ai_agents SET name=X'41' WHERE id=1");
    auto broken = get_agent(db(), 1);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Unable to load AI agent: ", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace qp::ai
