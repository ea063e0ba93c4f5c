// What a rule set selects, in both modes, against a real store; and how stored rules texts are read.
#include "audiences/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audience_fixture.hpp"

namespace qp::audiences {
namespace {

using Ids = std::vector<std::int64_t>;

// Runs rule sets against the seven contacts of the fixture and compares the ids they select, then
// looks at the statement behind the selection. A rule set starts as JSON, is parsed with its
// values kept as given, and is normalised when build_rule_query turns it into SQL with question
// marks plus separate lists of integers and texts to bind. The later tests need no store: they
// check the text a rule set is written as, and how a stored text is read back, where anything
// unreadable becomes the default rules.
class RuleQuery : public test::AudienceStore {};

// The expected ids are in ascending order and are compared element by element, so a selection has
// to come back sorted: listing 7, 7, 2 and 999 must give 2, 7.
struct SelectionCase {
    const char* label;
    const char* rules;
    bool exclusions;
    Ids expected;
};

TEST_F(RuleQuery, selects_by_each_rule_and_their_union_in_both_modes) {
    // Exclusions apply after the union: listed ids 1 and 3 with consent opted_out give 1 and 3,
    // then 3 is dropped, leaving 1. Listed ids without a filter stand alone; a missing filter must
    // not add everyone to the union. Country codes ignore case on both sides, so "my" finds
    // contact 2 with 'my' and contact 6 with 'MY'.
    const SelectionCase cases[] = {
        {"no rules select everyone", "{}", false, {1, 2, 3, 4, 5, 6, 7}},
        {"exclusions drop opted-out (flag or consent) and suppressed contacts, by id or by username in other case",
         "{}", true, {1, 2, 4}},
        {"tags are any-of", R"({"tagIds":[3,5]})", false, {1, 3, 4}},
        {"one tag of two", R"({"tagIds":[5]})", false, {1, 4}},
        {"repeated tag ids do not repeat a contact", R"({"tagIds":[5,5,3,5]})", false, {1, 3, 4}},
        {"country codes are trimmed, upper-cased, blanks dropped; a missing code never matches",
         R"({"countryCodes":[" my ","","  ","sg"]})", false, {2, 4, 6}},
        {"only blank country codes set no condition", R"({"countryCodes":["", " "]})", false, {1, 2, 3, 4, 5, 6, 7}},
        {"no username matches null and empty", R"({"hasUsername":false})", false, {2, 3, 7}},
        {"a username must be non-empty", R"({"hasUsername":true})", false, {1, 4, 5, 6}},
        {"no phone matches null and empty", R"({"hasPhone":false})", false, {2, 4, 7}},
        {"consent compared exactly", R"({"consentStatus":"consented"})", false, {2, 4, 7}},
        {"consent in other letter case matches nothing", R"({"consentStatus":"Consented"})", false, {}},
        {"consent is trimmed", R"({"consentStatus":" consented "})", false, {2, 4, 7}},
        {"filters combine with AND", R"({"tagIds":[3],"consentStatus":"consented"})", false, {4}},
        {"listed ids join the filtered contacts", R"({"contactIds":[7],"tagIds":[3]})", false, {3, 4, 7}},
        {"listed ids alone: repeated and unknown ids", R"({"contactIds":[7,7,2,999]})", false, {2, 7}},
        {"parameters bind in order: ids, tags, countries, consent",
         R"({"contactIds":[5],"tagIds":[3,5],"countryCodes":["sg"],"consentStatus":"consented"})", false, {4, 5}},
        {"exclusions apply to listed ids", R"({"contactIds":[3,5,6,7,1]})", true, {1}},
        {"opted-out listed contacts are kept without exclusions", R"({"contactIds":[3,5]})", false, {3, 5}},
        {"opted_out consent with exclusions selects nobody", R"({"consentStatus":"opted_out"})", true, {}},
        {"opted_out consent with listed ids keeps the listed, not excluded ones",
         R"({"contactIds":[1,3],"consentStatus":"opted_out"})", true, {1}},
    };
    for (const auto& c : cases) {
        // A failed query comes back from matches() as {-1}, which no case expects, so it cannot
        // pass for an empty selection.
        EXPECT_EQ(matches(rules(c.rules), c.exclusions), c.expected) << c.label << ": " << c.rules;
    }
}

TEST_F(RuleQuery, the_largest_rule_set_binds_10201_parameters) {
    SavedAudienceRules largest;
    for (std::int64_t id = 1; id <= 10'000; ++id) largest.contact_ids.push_back(id);
    for (std::int64_t id = 1; id <= 100; ++id) largest.tag_ids.push_back(id);
    for (int i = 0; i < 100; ++i) largest.country_codes.push_back("+" + std::to_string(i));
    largest.consent_status = "consented";

    const auto query = build_rule_query(largest, /*apply_exclusions=*/true);
    // 10,000 contact ids + 100 tags + 100 country codes + 1 consent = 10,201. The exclusions are
    // switched on and add no parameters.
    EXPECT_EQ(query.parameter_count(), 10'201u);
    // The marks in the text must equal the values to bind, or a value would be left over or a mark
    // left unbound.
    EXPECT_EQ(std::count(query.sql.begin(), query.sql.end(), '?'), 10'201);
    // Every stored contact is listed by id, so the exclusions alone decide.
    EXPECT_EQ(matches(largest, true), (Ids{1, 2, 4}));
    EXPECT_EQ(matches(largest, false), (Ids{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RuleQuery, values_are_bound_never_written_into_the_statement) {
    const auto query = build_rule_query(rules(R"({"contactIds":[42],"tagIds":[9],"countryCodes":["x' OR 1=1 --"],
        "hasUsername":true,"hasPhone":false,"consentStatus":"consented"})"), true);
    EXPECT_EQ(query.sql.find("x'"), std::string::npos);
    EXPECT_EQ(query.sql.find("42"), std::string::npos);
    // Contact ids come before tag ids, matching the order of their marks. The username and phone
    // rules bind nothing, so four values cover all six rules.
    EXPECT_EQ(query.integers, (Ids{42, 9}));
    // The country code is upper-cased while the query is built; the consent follows it unchanged.
    EXPECT_EQ(query.texts, (std::vector<std::string>{"X' OR 1=1 --", "consented"}));
    // The whole string is compared as one country code, which no contact has.
    EXPECT_EQ(matches(rules(R"({"countryCodes":["x' OR 1=1 --"]})"), false), Ids{});
}

TEST_F(RuleQuery, a_missing_table_is_a_prepare_failure) {
    exec("DROP TABLE contact_tags");
    // The tag rule is what makes the statement read the dropped table. The failure must surface as
    // an error and not as an empty selection.
    auto ids = matching_contact_ids(db(), rules(R"({"tagIds":[3]})"), false);
    ASSERT_FALSE(ids);
    EXPECT_THAT(ids.error(), ::testing::StartsWith("Unable to prepare saved audience rules: "));
}

TEST(RulesText, is_compact_with_all_six_keys_in_order_and_values_as_given) {
    EXPECT_EQ(rules_text({}),
              R"({"contactIds":[],"tagIds":[],"countryCodes":[],"hasUsername":null,"hasPhone":null,"consentStatus":""})");
    // The keys arrive out of order, two are left out and one is unknown; the written text still
    // has the six keys in their fixed order.
    auto parsed = rules_from_json(Json::parse(R"({"consentStatus":"consented","countryCodes":[" my "],"hasPhone":false,
        "tagIds":[5,5],"extra":1})"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(rules_text(*parsed),
              R"({"contactIds":[],"tagIds":[5,5],"countryCodes":[" my "],"hasUsername":null,"hasPhone":false,"consentStatus":"consented"})");
}

TEST(StoredRules, unreadable_texts_give_the_default_rules) {
    const std::string defaults = rules_text({});
    // A null second value means the default rules. One bad part discards the whole text: a key
    // repeated inside the unknown "x" also loses tag 3. The number 18446744073709551615 is 2^64 -
    // 1, too large for a signed 64-bit id. Repeated array values, as in [1,1], are no fault.
    // Reading does not apply the limits for saving, so ids -5 and 0 and the consent "Consented"
    // survive.
    const std::pair<const char*, const char*> cases[] = {
        {"", nullptr},
        {"{}", nullptr},
        {"not json", nullptr},
        {R"({"tagIds":[3],"tagIds":[5]})", nullptr},
        {R"({"x":{"a":1,"a":2},"tagIds":[3]})", nullptr},
        {R"({"tagIds":null})", nullptr},
        {R"({"consentStatus":null})", nullptr},
        {R"({"consentStatus":5})", nullptr},
        {R"({"tagIds":[1.5]})", nullptr},
        {R"({"tagIds":[18446744073709551615]})", nullptr},
        {R"({"countryCodes":[1]})", nullptr},
        {R"({"hasPhone":"yes"})", nullptr},
        {R"({"tagIds":[3]} x)", nullptr},
        {"[1]", nullptr},
        {R"({"hasUsername":null,"hasPhone":true,"tagIds":[3],"other":[1,1]})",
         R"({"contactIds":[],"tagIds":[3],"countryCodes":[],"hasUsername":null,"hasPhone":true,"consentStatus":""})"},
        {R"({"contactIds":[-5, 0],"countryCodes":["my"],"consentStatus":"Consented"})",
         R"({"contactIds":[-5,0],"tagIds":[],"countryCodes":["my"],"hasUsername":null,"hasPhone":null,"consentStatus":"Consented"})"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(rules_text(read_stored_rules(text)), expected ? expected : defaults) << text;
    }
}

TEST(Placeholders, joins_question_marks) {
    // Zero gives an empty text; otherwise n marks are joined by n - 1 commas.
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(1), "?");
    EXPECT_EQ(placeholders(3), "?,?,?");
}

}  // namespace
}  // namespace qp::audiences
