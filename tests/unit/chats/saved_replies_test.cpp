// Saved replies on a real store: the shortcut rule, trimming, the store's own refusals and the search.
#include <gtest/gtest.h>

#include "chats/saved_replies.hpp"
#include "support/store_fixture.hpp"

namespace qp::chats {
namespace {

// Runs each test on the store that the base fixture opens. The two helpers keep the test bodies
// down to the values that matter.
class SavedReplies : public qp::test::StoreTest {
protected:
    // Without an id this creates a reply, with one it updates that reply. The order differs from
    // the input struct: here content comes second and title last, while SavedReplyInput takes
    // shortcut, title, content.
    Result<SavedReply> save(const std::string& shortcut, const std::string& content = "x",
                            std::optional<std::int64_t> id = std::nullopt, const std::string& title = "") {
        return save_saved_reply(db(), id, SavedReplyInput{shortcut, title, content});
    }
    // Keeps the order of the list, so callers check sorting and matching in one comparison. A
    // failed listing is recorded as a test failure and gives an empty vector.
    std::vector<std::string> shortcuts(const std::string& search) {
        auto listed = list_saved_replies(db(), search);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> out;
        for (const auto& reply : listed.value_or(std::vector<SavedReply>{})) out.push_back(reply.shortcut);
        return out;
    }
};

// Needs no store, so it is a plain TEST. It has its own suite name because gtest does not allow
// TEST and TEST_F in one suite.
TEST(SavedReplyShortcut, is_normalised_then_checked_in_bytes_of_ascii) {
    // With the slash this makes 40 bytes, the longest shortcut accepted; the case with one more
    // letter is refused.
    const std::string thirty_nine(39, 'a');
    const struct {
        std::string given;
        std::optional<std::string> stored;
    } cases[] = {
        {"//Price", "/price"},
        {"  PRICE_2 ", "/price_2"},
        {"/" + thirty_nine, "/" + thirty_nine},
        {"/" + thirty_nine + "a", std::nullopt},  // 41 bytes with the slash
        {"/a-b", std::nullopt},
        {"/a.b", std::nullopt},
        {"/a b", std::nullopt},
        {"/a/b", std::nullopt},
        {"/\xC3\xA9", std::nullopt},               // é
        {"/\xE2\x84\xAA", "/k"},                   // the Kelvin sign lower-cases to an ASCII k
        {"/", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    // The table fixes the order of the steps. Outer blanks and leading slashes go first, so
    // "//Price" and a text without a slash both end with exactly one. Lower-casing comes before
    // the check for letters, digits and underscores, which is why the Kelvin sign passes as k
    // while é, still not ASCII in lower case, fails.
    for (const auto& c : cases) EXPECT_EQ(normalized_shortcut(c.given), c.stored) << c.given;
}

TEST_F(SavedReplies, a_save_stores_the_normalised_shortcut_and_trimmed_texts) {
    auto saved = save_saved_reply(db(), std::nullopt, {"//Price", "  Price list \n", " x "});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->shortcut, "/price");
    EXPECT_EQ(saved->title, "Price list");
    EXPECT_EQ(saved->content, "x");
    EXPECT_GT(saved->id, 0);
    // 19 characters is the length of a timestamp such as 2024-06-01 12:00:00, without fractions or
    // a zone.
    EXPECT_EQ(saved->created_at.size(), 19u) << saved->created_at;
    // Comparing the dumped texts also fixes the order of the keys, not just their values.
    EXPECT_EQ(to_json(*saved).dump(),
              Json({{"id", saved->id}, {"shortcut", "/price"}, {"title", "Price list"}, {"content", "x"},
                    {"createdAt", saved->created_at}, {"updatedAt", saved->updated_at}})
                  .dump());
}

TEST_F(SavedReplies, invalid_input_is_refused_before_the_store_is_touched) {
    using Input = std::pair<std::string, std::string>;
    // One input per reason: a shortcut of 41 bytes, a character outside the permitted set, and
    // content that is empty once trimmed. All three give the same error code.
    for (const auto& [shortcut, content] : {Input{"/" + std::string(40, 'a'), "x"}, Input{"/a-b", "x"}, Input{"/ok", "  \n "}}) {
        auto saved = save(shortcut, content);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "SAVED_REPLY_INVALID");
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM saved_replies"), 0);
}

TEST_F(SavedReplies, the_store_refuses_a_shortcut_that_differs_only_in_case) {
    ASSERT_TRUE(save("/price"));
    // Normalising turns this into "/price" as well, so the input is valid and it is the store's
    // uniqueness rule that refuses it. The error therefore carries SQLite's own message behind the
    // prefix.
    auto again = save("/PRICE", "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Unable to create saved reply: ")) << again.error();
    EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM saved_replies"), 1);
    // An update into another reply's shortcut fails the same way, under its own prefix.
    auto other = save("/hello");
    ASSERT_TRUE(other);
    auto clash = save("/Price", "y", other->id);
    ASSERT_FALSE(clash);
    EXPECT_TRUE(clash.error().starts_with("Unable to update saved reply: ")) << clash.error();
}

TEST_F(SavedReplies, an_update_changes_the_row_and_a_missing_id_answers_the_reload_failure) {
    auto saved = save("/price", "old");
    ASSERT_TRUE(saved);
    // The id given here must survive the update, while shortcut, content and title all change. The
    // content is trimmed as on creation.
    auto updated = save("/cost", " new ", saved->id, "T");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->id, saved->id);
    EXPECT_EQ(updated->shortcut, "/cost");
    EXPECT_EQ(updated->content, "new");

    ASSERT_TRUE(delete_saved_reply(db(), saved->id));
    ASSERT_TRUE(delete_saved_reply(db(), saved->id));  // deleting twice succeeds twice
    // An SQL update that matches no row is not an error. The missing reply is noticed only when
    // the row is read back, hence the reload message, and no new row is created in its place.
    auto missing = save("/cost", "again", saved->id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Unable to reload saved reply: query returned no rows");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM saved_replies"), 0);
}

TEST_F(SavedReplies, the_list_searches_with_like_and_keeps_shortcut_order) {
    // The replies are added out of order and hold the letters "pri" in different fields: the
    // content here, the shortcut of /price and the title of /beta.
    ASSERT_TRUE(save("/zeta", "Price is fine"));
    ASSERT_TRUE(save("/Alpha", "hello"));
    ASSERT_TRUE(save("/price", "see list"));
    ASSERT_TRUE(save_saved_reply(db(), std::nullopt, {"/beta", "Pricing", "other"}));

    EXPECT_EQ(shortcuts(""), (std::vector<std::string>{"/alpha", "/beta", "/price", "/zeta"}));
    EXPECT_EQ(shortcuts("  "), (std::vector<std::string>{"/alpha", "/beta", "/price", "/zeta"}));
    // The search text is trimmed and matched without regard to case in shortcut, title and
    // content, so each of the three replies is found through a different field.
    EXPECT_EQ(shortcuts(" PRI "), (std::vector<std::string>{"/beta", "/price", "/zeta"}));
    // The LIKE wildcards keep their meaning in a search. None of the texts contains an underscore,
    // yet it matches any single character and so finds all four replies.
    EXPECT_EQ(shortcuts("_"), (std::vector<std::string>{"/alpha", "/beta", "/price", "/zeta"}));
    // The percent sign spans any run of characters: "h%o" finds "hello", the content of /alpha.
    EXPECT_EQ(shortcuts("h%o"), (std::vector<std::string>{"/alpha"}));
    EXPECT_TRUE(shortcuts("' OR 1=1 --").empty());
}

}  // namespace
}  // namespace qp::chats
