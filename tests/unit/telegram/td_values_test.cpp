/*
 * Builds small JSON objects by hand and checks the exact text or value that each reader of TDLib
 * answers and updates makes from them. No client runs and the tests share no state, so they may
 * run in any order. Errors go through one table, where each row is put to three functions that
 * must agree on the same object. The other tests cover request tags, phone numbers, connection
 * states, names, roles and trimming, with missing or wrongly typed fields beside the usual ones.
 */
#include <gtest/gtest.h>

#include "telegram/td_values.hpp"

namespace qp::telegram {
namespace {

// An absent argument leaves its key out altogether instead of storing a null, so the rows with
// std::nullopt exercise a truly missing field.
Json error_with(std::optional<int> code, std::optional<std::string> message) {
    Json error = {{"@type", "error"}};
    if (code) error["code"] = *code;
    if (message) error["message"] = *message;
    return error;
}

// Rows fill this by position, and both expected texts are strings, so swapping them still compiles
// and shows up only as a failed comparison.
struct ErrorCase {
    std::optional<int> code;
    std::optional<std::string> message;
    std::string request_text;
    std::string unsolicited_text;
    bool rate_limited;
};

TEST(TdlibErrors, answers_map_to_the_shared_texts_and_account_errors) {
    // The number must fit 64 unsigned bits: 18446744073709551615 is accepted, while twenty nines
    // overflow and fall back to the raw message. "+0042" reads as 42, but "-5", "X" and an empty
    // tail give no number. Such rows still count as rate limited, because that flag does not
    // depend on the seconds being readable. With code 400 the "retry after 7" wording is neither
    // parsed nor flagged. Code 406 hides the message from both texts, yet its FLOOD_WAIT_ row is
    // still flagged.
    const std::vector<ErrorCase> cases = {
        {406, "FLOOD_WAIT_30", "CONTACT_SYNC_REQUEST_REJECTED",
         "Telegram rejected the request. Check the entered information and try again.", true},
        {406, "PHONE_NUMBER_BANNED", "CONTACT_SYNC_REQUEST_REJECTED",
         "Telegram rejected the request. Check the entered information and try again.", false},
        {420, "FLOOD_WAIT_30", "CONTACT_SYNC_RATE_LIMITED:30", "Telegram rate limit reached. Try again in 30 seconds.", true},
        {420, "FLOOD_WAIT_+0042", "CONTACT_SYNC_RATE_LIMITED:42", "Telegram rate limit reached. Try again in 42 seconds.", true},
        {420, "FLOOD_WAIT_", "CONTACT_SYNC_FAILED:FLOOD_WAIT_", "flood wait ", true},
        {420, "FLOOD_WAIT_X", "CONTACT_SYNC_FAILED:FLOOD_WAIT_X", "flood wait x", true},
        {420, "FLOOD_WAIT_-5", "CONTACT_SYNC_FAILED:FLOOD_WAIT_-5", "flood wait -5", true},
        {420, "FLOOD_WAIT_99999999999999999999", "CONTACT_SYNC_FAILED:FLOOD_WAIT_99999999999999999999",
         "flood wait 99999999999999999999", true},
        {420, "FLOOD_WAIT_18446744073709551615", "CONTACT_SYNC_RATE_LIMITED:18446744073709551615",
         "Telegram rate limit reached. Try again in 18446744073709551615 seconds.", true},
        // TDLib's own report of a flood wait.
        {429, "Too Many Requests: retry after 7", "CONTACT_SYNC_RATE_LIMITED:7",
         "Telegram rate limit reached. Try again in 7 seconds.", true},
        {429, "Too Many Requests: retry after soon", "CONTACT_SYNC_FAILED:Too Many Requests: retry after soon",
         "too many requests: retry after soon", true},
        {400, "Too Many Requests: retry after 7", "CONTACT_SYNC_FAILED:Too Many Requests: retry after 7",
         "too many requests: retry after 7", false},
        {400, "PEER_ID_INVALID", "CONTACT_SYNC_FAILED:PEER_ID_INVALID", "peer id invalid", false},
        {400, std::nullopt, "CONTACT_SYNC_FAILED:", "unknown tdlib error", false},
        {std::nullopt, "Chat not found", "CONTACT_SYNC_FAILED:Chat not found", "chat not found", false},
    };
    for (const auto& c : cases) {
        const auto error = error_with(c.code, c.message);
        // The failure message carries the error object, since the row number alone would not be
        // printed.
        SCOPED_TRACE(error.dump());
        EXPECT_EQ(tdlib_request_error(error), c.request_text);
        // Without a special text, the unsolicited form is the message in lower case with
        // underscores as spaces: PEER_ID_INVALID becomes "peer id invalid".
        EXPECT_EQ(unsolicited_error_text(error), c.unsolicited_text);
        EXPECT_EQ(is_rate_limit_error(error), c.rate_limited);
    }
}

TEST(TdlibErrors, a_code_that_is_not_an_integer_is_no_406) {
    EXPECT_EQ(tdlib_request_error(Json{{"code", "406"}, {"message", "X"}}), "CONTACT_SYNC_FAILED:X");
    // nlohmann compares 406.0 and 406 as equal numbers, so only a check of the stored type keeps
    // the floating-point code out of the 406 branch.
    EXPECT_EQ(tdlib_request_error(Json{{"code", 406.0}, {"message", "X"}}), "CONTACT_SYNC_FAILED:X");
}

// Every other shape, be it a number, a bare string in place of the object or no "@extra" at all,
// must give nullopt and not throw.
TEST(TdlibValues, extra_action_reads_only_a_string) {
    EXPECT_EQ(extra_action(Json{{"@extra", {{"action", "get_me"}}}}), "get_me");
    EXPECT_EQ(extra_action(Json{{"@extra", {{"action", 3}}}}), std::nullopt);
    EXPECT_EQ(extra_action(Json{{"@extra", "get_me"}}), std::nullopt);
    EXPECT_EQ(extra_action(Json::object()), std::nullopt);
}

TEST(TdlibValues, phone_numbers_are_masked) {
    // Only ASCII digits count. "+60 12-345 6789" holds eleven: the first two and last three stay,
    // and the six between become one bullet each. Five digits leave nothing between, hence the two
    // adjoining spaces in "+12  345". With four, all are hidden, as the two visible ends would
    // overlap.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+60 12-345 6789", "+60 \u2022\u2022\u2022\u2022\u2022\u2022 789"},
        {"12345", "+12  345"},
        {"1234", "+\u2022\u2022\u2022\u2022"},
        {"", "+"},
        {"abc", "+"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "+"},  // digits of other scripts are dropped
    };
    for (const auto& [phone, masked] : cases) EXPECT_EQ(mask_phone(phone), masked) << phone;
}

TEST(TdlibValues, connection_states_map_to_stored_values) {
    // The first column is Json and not a string so that a row can hold a null type. Unknown and
    // null types both end as "disconnected".
    const std::vector<std::pair<Json, std::string>> cases = {
        {"connectionStateReady", "connected"},
        {"connectionStateUpdating", "updating"},
        {"connectionStateConnecting", "connecting"},
        {"connectionStateConnectingToProxy", "connecting"},
        {"connectionStateWaitingForNetwork", "waiting_for_network"},
        {"connectionStateSomethingNew", "disconnected"},
        {nullptr, "disconnected"},
    };
    for (const auto& [type, value] : cases) {
        Json update = {{"@type", "updateConnectionState"}, {"state", {{"@type", type}}}};
        EXPECT_EQ(connection_state_value(update), value) << type;
    }
    // Here the whole "state" object is missing, not just its type.
    EXPECT_EQ(connection_state_value(Json{{"@type", "updateConnectionState"}}), "disconnected");
}

TEST(TdlibValues, users_and_members_are_read) {
    const Json full = {{"first_name", " Ana "}, {"last_name", "Lee"},
                       {"usernames", {{"editable_username", ""}, {"active_usernames", {"ana_l"}}}},
                       {"status", {{"@type", "userStatusRecently"}}}};
    // The parts are joined with a space and only the ends are trimmed, so the blank after "Ana"
    // survives as a double space.
    EXPECT_EQ(user_display_name(full), "Ana  Lee");
    // An empty editable_username counts as absent, and the name comes from active_usernames.
    EXPECT_EQ(telegram_username(full), "ana_l");
    EXPECT_EQ(user_presence(full), "recently");

    const Json first_only = {{"first_name", "Ana"}};
    EXPECT_EQ(joined_name(first_only), "Ana");
    const Json nameless = {{"usernames", {{"editable_username", "bob"}}}};
    // joined_name stays empty without a name; the fallback to the username, and then to "Telegram
    // user", belongs to user_display_name.
    EXPECT_EQ(joined_name(nameless), "");
    EXPECT_EQ(user_display_name(nameless), "bob");
    EXPECT_EQ(user_display_name(Json::object()), "Telegram user");
    EXPECT_EQ(user_presence(Json::object()), "unknown");

    const std::vector<std::pair<std::string, std::string>> roles = {
        {"chatMemberStatusCreator", "owner"},       {"chatMemberStatusAdministrator", "administrator"},
        {"chatMemberStatusRestricted", "restricted"}, {"chatMemberStatusBanned", "banned"},
        {"chatMemberStatusLeft", "left"},           {"chatMemberStatusMember", "member"},
    };
    for (const auto& [type, role] : roles) {
        const Json status = {{"@type", type}};
        EXPECT_EQ(chat_member_role(&status), role);
    }
    // The role is read through a pointer, and a null one means a plain member.
    EXPECT_EQ(chat_member_role(nullptr), "member");
}

TEST(TdlibValues, trim_removes_unicode_white_space) {
    // The ends hold multi-byte characters, so trimming has to work on whole code points; the
    // no-break space inside the text must stay.
    EXPECT_EQ(trim("\u3000 hello\u00a0world \t\n\u2003"), "hello\u00a0world");
    EXPECT_EQ(trim(" \u2028 "), "");
    EXPECT_EQ(trim("x"), "x");
}

}  // namespace
}  // namespace qp::telegram
