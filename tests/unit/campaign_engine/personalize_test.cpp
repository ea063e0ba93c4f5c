// Placeholder filling and flood-wait texts: pure functions, checked as tables.
#include "campaigns/personalize.hpp"

#include <gtest/gtest.h>

#include "campaigns/campaign_service.hpp"

namespace qp::campaigns {
namespace {

// A key is looked up in the contact's own fields first, then in custom_fields. A key that holds
// something other than a string fills as empty text, while a key found nowhere keeps its
// placeholder, braces included.
TEST(Personalize, FillsKnownKeysInOnePass) {
    const Json contact = {{"first_name", "Ann"},
                          {"name", "Ann Lee"},
                          {"phone", "+100"},
                          {"age", 30},
                          {"nick", "{{phone}}"},
                          {"custom_fields", {{"city", "Oslo"}, {"name", "Custom"}}}};
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Hi {{first_name}} {{last_name}}", "Hi Ann {{last_name}}"},
        {"{{age}}!", "!"},
        {"{{city}}/{{name}}", "Oslo/Ann Lee"},
        {"{{custom_fields}}x", "x"},
        // A value is never searched again: a contact named "{{phone}}" stays literal.
        {"{{nick}}", "{{phone}}"},
        // An unknown key stays; the scan goes on at the next "{{" inside it.
        {"{{a {{first_name}}", "{{a Ann"},
        {"{{ first_name }} {{First_name}}", "{{ first_name }} {{First_name}}"},
        {"{{first_name", "{{first_name"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(personalize(c.text, contact), c.expected) << c.text;
    // Data that is not an object has no keys to offer, so the placeholder stays.
    EXPECT_EQ(personalize("{{first_name}}", Json::array()), "{{first_name}}");
}

// Tokens stand in for the placeholders while the markup is parsed; filling then puts the values
// back and shifts every entity to match.
TEST(Personalize, MovesEntitiesByTheValuesUtf16Length) {
    const Json data = {{"first_name", "Zoë 😀"}, {"username", "ann lee"}};
    const auto masked = mask_placeholders("**Hi {{first_name}}**, [shop](https://x.example/?r={{username}}) {{first_name}}", data);
    // One value per occurrence, not per key: first_name appears twice and username once.
    ASSERT_EQ(masked.values.size(), 3u);
    // What TDLib answers for the masked text: bold over "Hi <token>", a link over "shop".
    const std::string token0 = masked.prefix + "0y";
    const std::string token2 = masked.prefix + "2y";
    const std::string parsed_text = "Hi " + token0 + ", shop " + token2;
    // The token is plain ASCII, so its byte size is also its length in UTF-16 units.
    const auto bold_length = static_cast<std::int64_t>(3 + token0.size());
    const Json parsed = {{"@type", "formattedText"},
                         {"text", parsed_text},
                         {"entities",
                          {{{"@type", "textEntity"}, {"offset", 0}, {"length", bold_length},
                            {"type", {{"@type", "textEntityTypeBold"}}}},
                           {{"@type", "textEntity"}, {"offset", bold_length + 2}, {"length", 4},
                            {"type", {{"@type", "textEntityTypeTextUrl"},
                                      {"url", "https://x.example/?r=" + masked.prefix + "1y"}}}}}}};
    const auto filled = fill_formatted(parsed, masked);
    EXPECT_EQ(filled["text"], "Hi Zoë 😀, shop Zoë 😀");
    // "Zoë 😀" is 6 UTF-16 units (the emoji takes two).
    EXPECT_EQ(filled["entities"][0]["offset"], 0);
    // 3 units for "Hi " plus 6 for the value make 9; the link follows a comma and a space, so it
    // starts at 11.
    EXPECT_EQ(filled["entities"][0]["length"], 9);
    EXPECT_EQ(filled["entities"][1]["offset"], 11);
    EXPECT_EQ(filled["entities"][1]["length"], 4);
    // A value that lands in a link is percent-encoded, whereas the spaces in the visible text
    // above stay as they are.
    EXPECT_EQ(filled["entities"][1]["type"]["url"], "https://x.example/?r=ann%20lee");
}

// Qpph0x already occurs in the text, so the prefix moves on to Qpph1x; the first token is that
// prefix, index 0 and a closing y.
TEST(Personalize, TokensNeverClashWithTheText) {
    const auto masked = mask_placeholders("Qpph0x {{a}}", Json{{"a", "1"}});
    EXPECT_EQ(masked.prefix, "Qpph1x");
    EXPECT_EQ(masked.text, "Qpph0x Qpph1x0y");
}

// A result of 0 is a real flood wait of no seconds, and nullopt means the text is no flood wait.
// The twenty nines exceed 64 bits and must give nullopt, not a wrapped number.
TEST(RateLimitSeconds, ReadsOnlyTheFloodWaitForm) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"CONTACT_SYNC_RATE_LIMITED:30", 30},
        {"CONTACT_SYNC_RATE_LIMITED:+7", 7},
        {"A:B RATE_LIMITED:0", 0},
        {"CONTACT_SYNC_RATE_LIMITED:", std::nullopt},
        {"RATE_LIMITED", std::nullopt},
        {"CONTACT_SYNC_RATE_LIMITED:-5", std::nullopt},
        {"CONTACT_SYNC_RATE_LIMITED: 5", std::nullopt},
        {"CONTACT_SYNC_RATE_LIMITED:5s", std::nullopt},
        {"PEER_FLOOD:30", std::nullopt},
        {"CONTACT_SYNC_RATE_LIMITED:99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rate_limit_seconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace qp::campaigns
