/*
 * Checks how notification and tray texts are chosen and filled in. The Translate tests change the
 * language in a real settings row and look keys up through the database, where anything but an
 * exact, supported language code gives English. The other tests need no store: they cover the
 * filling of placeholders, the match between the embedded catalogs and the JSON files in the
 * source tree, and the parsing of malformed catalogs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "notifications/catalog.hpp"
#include "support/store_fixture.hpp"
#include "settings/app_settings.hpp"

namespace qp::notifications {
namespace {

class Translate : public qp::test::StoreTest {
protected:
    // Stores any code, supported or not. A failed ASSERT in here only leaves this helper, and the
    // calling test goes on with the earlier language.
    void set_language(const std::string& language) {
        auto connection = database->connect();
        ASSERT_TRUE(connection);
        // Written past the CHECK on purpose for the codes the settings command never stores.
        ASSERT_TRUE(connection->exec("PRAGMA ignore_check_constraints = ON"));
        auto statement = connection->prepare("UPDATE app_settings SET language = ?1 WHERE id = 1");
        statement->bind(1, language);
        ASSERT_TRUE(statement->run());
    }

};

TEST_F(Translate, picks_the_saved_language_exactly) {
    struct Case {
        const char* language;
        const char* expected;
    };
    // Codes match by exact case: "ms-MY" gives Malay, "ms-my" gives English.
    const Case cases[] = {
        {"zh-CN", "退出 QuillPoster"}, {"ms-MY", "Keluar QuillPoster"}, {"en-US", "Quit QuillPoster"},
        {"ms-my", "Quit QuillPoster"}, {"zh-cn", "Quit QuillPoster"},   {"fr-FR", "Quit QuillPoster"},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        EXPECT_EQ(translate(*database, "tray.quit", {}), c.expected) << c.language;
    }
}

TEST_F(Translate, falls_back_to_english_when_the_settings_cannot_be_read) {
    set_language("zh-CN");
    auto connection = database->connect();
    // Chinese was saved first, so the English texts below can only come from the fallback once the
    // row is gone.
    ASSERT_TRUE(connection->exec("DELETE FROM app_settings"));
    EXPECT_EQ(translate(*database, "tray.quit", {}), "Quit QuillPoster");
    EXPECT_EQ(translate(*database, "tray.open", {}), "Open QuillPoster");
}

TEST_F(Translate, unknown_keys_come_back_as_they_are) {
    set_language("ms-MY");
    // The key is misspelt on purpose. It comes back unchanged, so a missing text shows up as its
    // key and not as an empty string.
    EXPECT_EQ(translate(*database, "tray.qiut", {{"x", "y"}}), "tray.qiut");
}

TEST(Placeholders, are_filled_in_one_pass) {
    struct Case {
        const char* text;
        Parameters parameters;
        const char* expected;
    };
    // A name without a parameter stays in the text as written. In "{{{a}}}" the inner pair is
    // filled and the outer braces remain, giving "{x}", while "{{a}" is not closed and stays as it
    // is. When a name is given twice, the first value wins.
    const std::vector<Case> cases = {
        {"Delivery will wait {{seconds}} seconds as required by Telegram.", {{"seconds", "30"}},
         "Delivery will wait 30 seconds as required by Telegram."},
        {"{{account}} · {{chat}}: {{preview}}", {{"account", "Sales"}}, "Sales · {{chat}}: {{preview}}"},
        // A value that looks like a placeholder is inserted as it is, never expanded again.
        {"{{account}} · {{chat}}", {{"account", "{{chat}}"}, {"chat", "Ops"}}, "{{chat}} · Ops"},
        {"{{a}}{{a}}", {{"a", "x"}}, "xx"},
        {"{{{a}}}", {{"a", "x"}}, "{x}"},
        {"{{a}", {{"a", "x"}}, "{{a}"},
        {"no placeholders", {{"a", "x"}}, "no placeholders"},
        {"{{a}}", {{"a", "first"}, {"a", "second"}}, "first"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.parameters), c.expected) << c.text;
}

TEST(Catalogs, the_embedded_catalogs_are_the_pages_files_with_the_same_keys) {
    // The order has to follow settings::kLanguages, because the loop below compares the two by
    // index.
    const std::pair<const char*, const Catalog*> files[] = {
        {"en-US", &english()}, {"ms-MY", &malay()}, {"zh-CN", &chinese()}};
    // Every language the settings accept reads its own catalog; anything else reads English.
    ASSERT_EQ(std::size(files), settings::kLanguages.size());
    for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(settings::kLanguages[i], files[i].first);
        // Compares addresses, so the lookup must return the very catalog object and not an equal
        // one.
        EXPECT_EQ(&catalog_for(settings::kLanguages[i]), files[i].second) << files[i].first;
    }
    EXPECT_EQ(&catalog_for("zh-TW"), &english());
    for (const auto& [language, catalog] : files) {
        std::ifstream file(std::string(QP_SOURCE_DIR) + "/web/src/i18n/" + language + ".json");
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(*catalog, parse_catalog(text.str())) << language << " is embedded out of date: re-run cmake";
        // An equal size, together with every English key being present, means the key sets are
        // identical; the size check is what catches an extra key.
        EXPECT_EQ(catalog->size(), english().size()) << language;
        for (const auto& [key, value] : english()) EXPECT_TRUE(catalog->contains(key)) << language << " lacks " << key;
    }
    for (const char* key : {"tray.open", "tray.quit", "tray.sendingTooltip", "notifications.rateLimitBody",
                            "notifications.newMessageBody", "updateNotificationRequiredBody"})
        EXPECT_TRUE(english().contains(key)) << key;
    // The translated text keeps the placeholder names in English, since filling matches them by
    // name; only the punctuation around them differs.
    EXPECT_EQ(chinese().at("notifications.newMessageBody"), "{{account}} · {{chat}}：{{preview}}");
}

TEST(Catalogs, a_text_that_is_not_a_flat_object_of_strings_is_empty) {
    EXPECT_TRUE(parse_catalog("[1,2]").empty());
    // One value that is not a string empties the whole catalog; the valid "a" is not kept.
    EXPECT_TRUE(parse_catalog(R"({"a":"x","b":1})").empty());
    EXPECT_TRUE(parse_catalog("not json").empty());
    EXPECT_EQ(parse_catalog(R"({"a":"x"})").at("a"), "x");
}

}  // namespace
}  // namespace qp::notifications
