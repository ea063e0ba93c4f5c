// The input rules of a contact and the tag rules, as tables of cases.
#include "contacts/contact_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "contacts/tag_store.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;

// Puts a comma before each code but the first, so no codes give "" and two give
// "invalid_phone,invalid_email". This is the form used both in the table and after the
// "CONTACT_VALIDATION:" prefix.
std::string joined(const std::vector<std::string>& codes) {
    std::string text;
    for (const auto& code : codes) text += (text.empty() ? "" : ",") + code;
    return text;
}

// One row of the table: given fills a fresh input, and a single field is compared after
// normalisation. The codes are those of the whole input, which is why rows about a company or
// notes also set a display name; otherwise missing_required_fields would be added to their codes.
struct NormalizationCase {
    const char* label;
    std::function<void(ContactInput&)> given;
    // A pointer to member, so one loop can check a different string field in each row.
    std::string ContactInput::*field;
    std::string expected;
    // The order counts, and an empty string means that the input must validate.
    std::string codes;  // joined by ","
};

TEST(ContactRules, normalisation_and_issue_codes) {
    const std::string nbsp = "\u00A0";
    // Overlong names, companies and notes are cut without a code, while a bad phone, username or
    // e-mail keeps its tidied value and gets a code. A derived display name may pass the 240
    // limit: 120 + 1 + 120 gives 241 characters. A country code of letters becomes empty and an
    // unlisted consent becomes "unknown", both without a code. A phone passes with 8 characters
    // and fails with 7 or 21.
    const NormalizationCase cases[] = {
        {"no-break spaces around a name", [&](auto& in) { in.first_name = nbsp + "Ann" + nbsp; in.last_name = "Lee"; },
         &ContactInput::display_name, "Ann Lee", ""},
        {"ideographic and em spaces are trimmed", [](auto& in) { in.display_name = "\u2003Bob\u3000"; },
         &ContactInput::display_name, "Bob", ""},
        {"names are cut by characters, not bytes",
         [](auto& in) { in.display_name = "X"; for (int i = 0; i < 130; ++i) in.first_name += "\u00E9"; },
         &ContactInput::first_name, [] { std::string s; for (int i = 0; i < 120; ++i) s += "\u00E9"; return s; }(), ""},
        {"a derived display name is not cut again",
         [](auto& in) { in.first_name = std::string(130, 'a'); in.last_name = std::string(130, 'b'); },
         &ContactInput::display_name, std::string(120, 'a') + " " + std::string(120, 'b'), ""},
        {"a display name is cut to 240", [](auto& in) { in.display_name = std::string(300, 'x'); },
         &ContactInput::display_name, std::string(240, 'x'), ""},
        {"company is cut to 240 characters", [](auto& in) { in.display_name = "X"; in.company = std::string(250, 'c'); },
         &ContactInput::company, std::string(240, 'c'), ""},
        {"phone with blanks and dashes", [](auto& in) { in.phone_number = " +60 12-345 6789 "; },
         &ContactInput::phone_number, "+60123456789", ""},
        {"phone without a plus", [](auto& in) { in.phone_number = "012 345 6789"; }, &ContactInput::phone_number,
         "0123456789", "invalid_phone"},
        {"leading 00 becomes a plus", [](auto& in) { in.phone_number = "0060123456789"; }, &ContactInput::phone_number,
         "+60123456789", ""},
        {"00 alone becomes a plus", [](auto& in) { in.phone_number = "00"; }, &ContactInput::phone_number, "+",
         "invalid_phone"},
        {"a plus inside is dropped", [](auto& in) { in.phone_number = "6+0123456789"; }, &ContactInput::phone_number,
         "60123456789", "invalid_phone"},
        {"phone of 8 characters", [](auto& in) { in.phone_number = "+1234567"; }, &ContactInput::phone_number,
         "+1234567", ""},
        {"phone of 7 characters", [](auto& in) { in.phone_number = "+123456"; }, &ContactInput::phone_number,
         "+123456", "invalid_phone"},
        {"phone of 21 characters", [](auto& in) { in.phone_number = "+" + std::string(20, '1'); },
         &ContactInput::phone_number, "+" + std::string(20, '1'), "invalid_phone"},
        {"country code with blanks", [](auto& in) { in.display_name = "X"; in.country_code = "+ 6 0"; },
         &ContactInput::country_code, "+60", ""},
        {"country code without plus", [](auto& in) { in.display_name = "X"; in.country_code = "60"; },
         &ContactInput::country_code, "+60", ""},
        {"country code of letters", [](auto& in) { in.display_name = "X"; in.country_code = "MY"; },
         &ContactInput::country_code, "", ""},
        {"country code too long", [](auto& in) { in.display_name = "X"; in.country_code = "+60123"; },
         &ContactInput::country_code, "+60123", "invalid_country_code"},
        {"at signs before a username", [](auto& in) { in.telegram_username = " @@john_doe "; },
         &ContactInput::telegram_username, "john_doe", ""},
        {"username too short", [](auto& in) { in.telegram_username = "abcd"; }, &ContactInput::telegram_username,
         "abcd", "invalid_username"},
        {"username too long", [](auto& in) { in.telegram_username = std::string(33, 'a'); },
         &ContactInput::telegram_username, std::string(33, 'a'), "invalid_username"},
        {"username with a dot", [](auto& in) { in.telegram_username = "john.doe"; }, &ContactInput::telegram_username,
         "john.doe", "invalid_username"},
        {"e-mail trimmed and lower-cased", [](auto& in) { in.email = " Ann@X.COM "; }, &ContactInput::email,
         "ann@x.com", ""},
        {"e-mail with accented capitals", [](auto& in) { in.email = "\u00C9MILE@X.COM"; }, &ContactInput::email,
         "\u00E9mile@x.com", ""},
        {"e-mail with nothing before the at", [](auto& in) { in.email = "@x.com"; }, &ContactInput::email, "@x.com",
         "invalid_email"},
        {"e-mail without a dot after the at", [](auto& in) { in.email = "ann@xcom"; }, &ContactInput::email,
         "ann@xcom", "invalid_email"},
        {"e-mail domain starting with a dot", [](auto& in) { in.email = "ann@.x.com"; }, &ContactInput::email,
         "ann@.x.com", "invalid_email"},
        {"e-mail ending with a dot", [](auto& in) { in.email = "ann@x.com."; }, &ContactInput::email, "ann@x.com.",
         "invalid_email"},
        {"e-mail over 320 bytes", [](auto& in) { in.email = std::string(320, 'a') + "@x.com"; }, &ContactInput::email,
         std::string(320, 'a') + "@x.com", "invalid_email"},
        {"notes of 12,000 characters", [](auto& in) { in.display_name = "X"; in.notes = std::string(12'000, 'n'); },
         &ContactInput::notes, std::string(10'000, 'n'), ""},
        {"tabs and line breaks in notes", [](auto& in) { in.display_name = "X"; in.notes = "a\tb\nc\rd"; },
         &ContactInput::notes, "a\tb\nc\rd", ""},
        {"NUL in notes", [](auto& in) { in.display_name = "X"; in.notes = std::string("a\0b", 3); }, &ContactInput::notes,
         std::string("a\0b", 3), "unsupported_characters"},
        {"U+0085 inside a company", [](auto& in) { in.display_name = "X"; in.company = "a\u0085b"; },
         &ContactInput::company, "a\u0085b", "unsupported_characters"},
        {"a tab in a name is accepted", [](auto& in) { in.display_name = "A\tB"; }, &ContactInput::display_name, "A\tB",
         ""},
        {"consent in capitals", [](auto& in) { in.display_name = "X"; in.consent_status = "Opted_Out"; },
         &ContactInput::consent_status, "unknown", ""},
        {"consent kept", [](auto& in) { in.display_name = "X"; in.consent_status = "opted_out"; },
         &ContactInput::consent_status, "opted_out", ""},
        {"everything empty", [](auto&) {}, &ContactInput::consent_status, "unknown", "missing_required_fields"},
        {"a Telegram user id is no way to reach", [](auto& in) { in.telegram_user_id = " 123 "; },
         &ContactInput::telegram_user_id, "123", "missing_required_fields"},
        {"a Telegram user id with a letter", [](auto& in) { in.display_name = "X"; in.telegram_user_id = "12a"; },
         &ContactInput::telegram_user_id, "12a", "invalid_telegram_id"},
        {"a Telegram user id of 33 digits", [](auto& in) { in.display_name = "X"; in.telegram_user_id = std::string(33, '1'); },
         &ContactInput::telegram_user_id, std::string(33, '1'), "invalid_telegram_id"},
        {"bad phone and bad e-mail", [](auto& in) { in.phone_number = "012 345 6789"; in.email = "@x.com"; },
         &ContactInput::email, "@x.com", "invalid_phone,invalid_email"},
        {"every code at once, in order",
         [](auto& in) {
             // The fields are set in the order in which their codes are expected. No
             // missing_required_fields appears although no name is given: a phone, username or
             // e-mail that is filled in counts even when it is invalid.
             in.phone_number = "+1";
             in.country_code = "+123456";
             in.telegram_username = "abc";
             in.email = "x";
             in.telegram_user_id = "x";
             // A control character other than the tab, line feed and carriage return that an
             // earlier row shows to be accepted in notes.
             in.notes = "\x01";
         },
         &ContactInput::phone_number, "+1",
         "invalid_phone,invalid_country_code,invalid_username,invalid_email,invalid_telegram_id,unsupported_characters"},
    };
    for (const auto& c : cases) {
        // A new input for each row, so nothing set by one case reaches the next.
        ContactInput input;
        c.given(input);
        // Works in place, and the checks below read the tidied value: " +60 12-345 6789 " is
        // already "+60123456789" when its codes are collected.
        normalize_contact_input(input);
        EXPECT_EQ(input.*(c.field), c.expected) << c.label;
        // Comparing the joined text catches a missing code, an extra one and a changed order
        // alike.
        EXPECT_EQ(joined(contact_issue_codes(input)), c.codes) << c.label;
        const auto validated = validate_contact_input(input);
        if (c.codes.empty()) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(validated) << c.label << ": " << validated.error();
        } else {
            // Fatal, because the next line reads error(), which only a refused result has. A
            // failure here also ends the test, leaving the later rows unchecked.
            ASSERT_FALSE(validated) << c.label;
            EXPECT_EQ(validated.error(), "CONTACT_VALIDATION:" + c.codes) << c.label;
        }
    }
}

TEST(ContactRules, tag_ids_and_custom_fields_are_tidied) {
    ContactInput input;
    input.display_name = "X";
    // The repeated 3 is dropped and the rest sorted, giving 1, 3.
    input.tag_ids = {3, 1, 3};
    // A field goes when its name or its value is blank, and a no-break space counts as blank. The
    // value of "Note" keeps its outer spaces, so trimming decides only whether a value is blank,
    // not what is stored.
    input.custom_fields = {{"Segment", "Retail"}, {"Plan", "  "}, {"\u00A0", "x"}, {"Note", " kept as typed "}};
    normalize_contact_input(input);
    EXPECT_THAT(input.tag_ids, ElementsAre(1, 3));
    EXPECT_EQ(input.custom_fields, (CustomFields{{"Note", " kept as typed "}, {"Segment", "Retail"}}));
}

TEST(ContactRules, custom_fields_are_stored_compactly_in_byte_order_and_read_back_leniently) {
    EXPECT_EQ(custom_fields_json({}), "{}");
    EXPECT_EQ(custom_fields_json({{"b", "1"}, {"\u00C9", "3"}, {"a", "2"}, {"Z", "4"}}),
              "{\"Z\":\"4\",\"a\":\"2\",\"b\":\"1\",\"\u00C9\":\"3\"}");
    EXPECT_EQ(parse_custom_fields("{\"a\":\"x\"}"), (CustomFields{{"a", "x"}}));
    // One value that is not a string voids the whole object: in the second text the good "a" is
    // lost along with the null "b". Unreadable text gives no fields rather than an error.
    for (const char* unreadable : {"{\"a\":1}", "{\"a\":\"x\",\"b\":null}", "[]", "not json", ""}) {
        EXPECT_TRUE(parse_custom_fields(unreadable).empty()) << unreadable;
    }
}

TEST(ContactRules, username_rule) {
    // Leading at signs are not counted, and a digit or an underscore may come first. "__a__"
    // passes with five characters, while "abcd" and "@abcd" below fail with four.
    for (const char* good : {"john_doe", "@@john_doe", "1st_user", "__a__"}) {
        EXPECT_TRUE(valid_username(good)) << good;
    }
    // The upper limit is 32 characters; the last check of this test refuses 33.
    EXPECT_TRUE(valid_username(std::string(32, 'z')));
    // The accented letter shows that only ASCII letters are accepted, and a blank inside is
    // refused rather than removed.
    for (const char* bad : {"", "@", "abcd", "@abcd", "john.doe", "j\u00F6hn_doe", "john doe"}) {
        EXPECT_FALSE(valid_username(bad)) << bad;
    }
    EXPECT_FALSE(valid_username(std::string(33, 'z')));
}

// Shared by the name and the colour tables. When stored has a value, it is the exact text expected
// back, after any trimming.
struct TagCase {
    std::string typed;
    std::optional<std::string> stored;  // empty when refused
};

TEST(TagRules, names_and_colours) {
    // Unlike a contact's name, a tag name that is too long is refused, not cut: 60 characters pass
    // and 61 fail. Blanks around it, no-break spaces included, are trimmed, but a control
    // character inside, even a tab, refuses the whole name.
    const TagCase names[] = {
        {" VIP ", "VIP"},
        {std::string(60, 'n'), std::string(60, 'n')},
        {std::string(61, 'n'), std::nullopt},
        // Sixty characters of three bytes each count as sixty.
        {[] { std::string s; for (int i = 0; i < 60; ++i) s += "\u4E2D"; return s; }(),
         [] { std::string s; for (int i = 0; i < 60; ++i) s += "\u4E2D"; return s; }()},
        {"\u00A0Kunde\u00A0", "Kunde"},
        {"a\tb", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\u007Fb", std::nullopt},
        {"a\u0085b", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : names) {
        auto result = validate_tag_name(c.typed);
        if (c.stored) {
            ASSERT_TRUE(result) << c.typed;
            EXPECT_EQ(*result, *c.stored);
        } else {
            ASSERT_FALSE(result) << c.typed;
            // One code covers every refusal: empty, too long or with a control character.
            EXPECT_EQ(result.error(), "TAG_NAME_INVALID");
        }
    }
    // A colour is "#" and exactly six hex digits, so five, seven or a "g" are refused. Outer
    // blanks and tabs are trimmed, and the case of the digits is kept as typed.
    const TagCase colours[] = {
        {"#2380c2", "#2380c2"}, {"#2380C2", "#2380C2"}, {" #2380c2\t", "#2380c2"}, {"2380c2", std::nullopt},
        {"#2380c", std::nullopt}, {"#2380cg", std::nullopt}, {"#2380c2f", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : colours) {
        auto result = validate_color(c.typed);
        if (c.stored) {
            ASSERT_TRUE(result) << c.typed;
            // Checks the returned text and not just success, so a change of case or an untrimmed
            // tab would show up.
            EXPECT_EQ(*result, *c.stored);
        } else {
            ASSERT_FALSE(result) << c.typed;
            EXPECT_EQ(result.error(), "TAG_COLOR_INVALID");
        }
    }
}

}  // namespace
}  // namespace qp::contacts
