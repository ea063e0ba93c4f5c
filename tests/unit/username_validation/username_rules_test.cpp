#include <gtest/gtest.h>

#include "username_validation/username_rules.hpp"

namespace qp::username_validation {
namespace {

TEST(UsernameRules, normalize_strips_blanks_link_prefixes_at_signs_and_tails) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"alice_01", "alice_01"},
        {"  @Some_User  ", "Some_User"},
        {"@@@name", "name"},
        {"\u00a0\u3000Alice\u2003", "Alice"},  // Unicode white space, not only ASCII
        {"https://t.me/Alice", "Alice"},
        {"HTTPS://T.ME/Alice", "Alice"},
        {"http://t.me/alice/", "alice"},
        {"https://telegram.me/alice?start=1", "alice"},
        {"HTTP://Telegram.Me/@alice#top", "alice"},
        {"t.me/alice", "alice"},
        {"TELEGRAM.ME/alice/extra/path", "alice"},
        {"https://t.me/@Bob ", "Bob"},
        // Only one prefix is removed; a second one is a path and is cut at its "/".
        {"t.me/t.me/alice", "t.me"},
        // Not a link prefix: no "/" after the host, or another host.
        {"t.me", "t.me"},
        {"https://example.com/alice", "https:"},
        {"ftp://t.me/alice", "ftp:"},
        // Blanks after the prefix and before a tail are trimmed in the last step.
        {"https://t.me/ alice ?x", "alice"},
        {"", ""},
        {"   ", ""},
        {"@", ""},
        {"/alice", ""},
        {"al ice", "al ice"},
        // Names that cannot start a link lose only a tail, trimmed again.
        {"bob_the_1 ?start=1", "bob_the_1"},
        {"Carol#top", "Carol"},
        {"\u00a0dave/ \u3000", "dave"},
        {"9lives/x", "9lives"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_username(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(UsernameRules, validity_needs_five_to_thirty_two_ascii_word_characters_after_a_letter) {
    struct Case {
        std::string username;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"alice", true},
        {"Alice_01", true},
        {"a____", true},
        {"name_", true},
        {"a" + std::string(31, 'b'), true},
        {"a" + std::string(32, 'b'), false},
        {"abcd", false},
        {"", false},
        {"1alice", false},
        {"_alice", false},
        {"al.ice", false},
        {"al ice", false},
        {"al-ice", false},
        {"@alice", false},
        {"\u00e9lice", false},
        {"alic\u00e9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_username(c.username), c.valid) << c.username;
}

TEST(UsernameRules, a_resolution_serialises_its_three_keys_in_order) {
    const auto json = to_json({"Some_User", "resolvable", "telegram_user_found"});
    EXPECT_EQ(json.dump(), R"({"username":"Some_User","status":"resolvable","detailCode":"telegram_user_found"})");
}

}  // namespace
}  // namespace qp::username_validation
