// The eleven contact and tag commands through the real dispatcher and runtime, on a real store.
#include "commands/contact_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture that sends commands by name with JSON arguments and reads the effects back from the
// store by SQL. In the tests, ok gives the answer of a command that must succeed, and error gives
// the text of one that must be refused. The counts in the tests start from an empty store.
class ContactCommands : public test::DispatcherTest {
protected:
    ContactCommands() : DispatcherTest("contact-commands") {}

    void register_commands(Dispatcher& dispatcher) override { register_contact_commands(dispatcher); }

    // Creates the contact through the real command, so the values are normalised and an audit row
    // is written, which matters to tests that count audit rows.
    std::int64_t contact(const Json& input) { return ok("create_contact", {{"input", input}})["id"].get<std::int64_t>(); }
    // A display name alone is enough to pass the required-fields check.
    std::int64_t named(const std::string& name) { return contact({{"displayName", name}}); }
    // Also goes through the command and so adds an audit row; the default colour serves tests that
    // do not care about it.
    std::int64_t tag(const std::string& name, const std::string& color = "#2380c2") {
        return ok("create_contact_tag", {{"name", name}, {"color", color}})["id"].get<std::int64_t>();
    }
    // With no argument an empty query object is sent, so the command's own defaults apply: page 1
    // with 25 rows.
    Json list(const Json& query = Json::object()) { return ok("list_contacts", {{"query", query}}); }
    // Keeps the order of the page, so that ElementsAre checks the sorting as well as the content.
    std::vector<std::string> names(const Json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["displayName"]);
        return out;
    }

    // Reads the store directly, past the commands. A failed query is recorded as a test failure
    // and gives -1, which no COUNT can equal.
    std::int64_t query_int(const std::string& sql) {
        auto connection = state_->database.connect();
        EXPECT_TRUE(connection) << connection.error();
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or(-1);
    }
    // Used to put rows into states that the commands would not produce. It returns void because
    // ASSERT macros need that; a failed ASSERT leaves this helper but does not stop the calling
    // test.
    void exec(const std::string& sql) {
        auto connection = state_->database.connect();
        ASSERT_TRUE(connection) << connection.error();
        auto status = connection->exec(sql);
        ASSERT_TRUE(status) << sql << ": " << status.error();
    }
    std::string query_text(const std::string& sql) {
        auto connection = state_->database.connect();
        EXPECT_TRUE(connection) << connection.error();
        auto value = connection->query_text(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or("");
    }
    // The detail is compared as exact text, so the spacing and key order of the stored JSON count.
    // Both values are placed in the SQL as they are and must not hold a single quote.
    std::int64_t audits(const std::string& event, const std::string& detail) {
        return query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = '" + event + "' AND detail = '" + detail + "'");
    }
};

TEST_F(ContactCommands, create_contact_normalises_and_answers_the_stored_contact) {
    const auto created = ok("create_contact", Json::parse(R"({"input":{"firstName":" Ann ","lastName":"Lee",
        "phoneNumber":" +60 12-345 6789 ","email":" Ann@X.COM ","telegramUsername":"@@ann_lee","countryCode":"60",
        "customFields":{"Segment":"Retail","Plan":"  "}}})"));
    // The expected order is not alphabetical, so this pins the order in which the answer writes
    // its keys, not just their presence.
    std::vector<std::string> keys;
    for (const auto& item : created.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("id", "firstName", "lastName", "displayName", "phoneNumber", "countryCode",
                                  "telegramUsername", "telegramUserId", "email", "company", "address", "notes", "source",
                                  "customFields", "consentStatus", "isOptedOut", "dateAdded", "lastContactedAt",
                                  "updatedAt", "tags"));
    EXPECT_EQ(created["firstName"], "Ann");
    // No display name was given, so it is built from the trimmed first and last names.
    EXPECT_EQ(created["displayName"], "Ann Lee");
    // Spaces and the hyphen are dropped from the number, and the country code "60" gains its plus
    // sign.
    EXPECT_EQ(created["phoneNumber"], "+60123456789");
    EXPECT_EQ(created["countryCode"], "+60");
    EXPECT_EQ(created["email"], "ann@x.com");
    // Both leading @ signs are removed, not just the first.
    EXPECT_EQ(created["telegramUsername"], "ann_lee");
    EXPECT_TRUE(created["telegramUserId"].is_null());
    EXPECT_TRUE(created["lastContactedAt"].is_null());
    EXPECT_EQ(created["source"], "manual");
    // The Plan entry held nothing but blanks, so it is dropped rather than stored empty.
    EXPECT_EQ(created["customFields"], Json::parse(R"({"Segment":"Retail"})"));
    EXPECT_EQ(created["consentStatus"], "unknown");
    EXPECT_EQ(created["isOptedOut"], false);
    EXPECT_EQ(created["tags"], Json::array());
    EXPECT_EQ(audits("contact_added", "{\"contactId\":" + std::to_string(created["id"].get<std::int64_t>()) + "}"), 1);
}

TEST_F(ContactCommands, refusals_of_create_contact) {
    EXPECT_EQ(error("create_contact", {{"input", Json::object()}}), "CONTACT_VALIDATION:missing_required_fields");
    // A Telegram user id does not count towards the required fields, although a display name or a
    // Telegram username alone does.
    EXPECT_EQ(error("create_contact", {{"input", {{"telegramUserId", "123"}}}}),
              "CONTACT_VALIDATION:missing_required_fields");
    // Both problems come back in one answer, phone before email, joined by a comma, so the check
    // does not stop at the first one.
    EXPECT_EQ(error("create_contact", {{"input", {{"phoneNumber", "012 345 6789"}, {"email", "@x.com"}}}}),
              "CONTACT_VALIDATION:invalid_phone,invalid_email");
    // Tag 99 does not exist, which shows only once the tags are written. The count of 0 below
    // proves that the contact is undone together with the failed tag link.
    EXPECT_THAT(error("create_contact", {{"input", {{"displayName", "T"}, {"tagIds", {99}}}}}),
                StartsWith("TAG_ASSIGN_FAILED:"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactCommands, arguments_are_read_strictly) {
    // The body is raw text because a repeated key such as firstName would be lost if the arguments
    // were built as a Json value.
    struct Case {
        const char* command;
        std::string body;
        std::string text;
    };
    // The messages separate a wrong type from a value out of range. For the u32 page fields, 1.5
    // is an invalid type, while -1 and 4294967296, which is 2^32, are invalid values. A missing
    // argument is named in the text, and the rest of the message repeats the command name.
    const Case cases[] = {
        {"create_contact", "{}",
         "invalid args `input` for command `create_contact`: command create_contact missing required key input"},
        {"create_contact", R"({"input":"x"})",
         "invalid args `input` for command `create_contact`: invalid type: string \"x\", expected struct ContactInput"},
        {"create_contact", R"({"input":{"firstName":null}})",
         "invalid args `input` for command `create_contact`: invalid type: null, expected a string"},
        {"create_contact", R"({"input":{"firstName":"A","firstName":"B"}})",
         "invalid args `input` for command `create_contact`: duplicate field `firstName`"},
        {"create_contact", R"({"input":{"customFields":{"Plan":5}}})",
         "invalid args `input` for command `create_contact`: invalid type: integer `5`, expected a string"},
        {"create_contact", R"({"input":{"tagIds":["1"]}})",
         "invalid args `input` for command `create_contact`: invalid type: string \"1\", expected i64"},
        {"list_contacts", R"({"query":[]})",
         "invalid args `query` for command `list_contacts`: invalid type: sequence, expected struct ContactQuery"},
        {"list_contacts", R"({"query":{"page":-1}})",
         "invalid args `query` for command `list_contacts`: invalid value: integer `-1`, expected u32"},
        {"list_contacts", R"({"query":{"page":1.5}})",
         "invalid args `query` for command `list_contacts`: invalid type: floating point `1.5`, expected u32"},
        {"list_contacts", R"({"query":{"pageSize":4294967296}})",
         "invalid args `query` for command `list_contacts`: invalid value: integer `4294967296`, expected u32"},
        {"list_contacts", R"({"query":{"page":1,"page":2}})",
         "invalid args `query` for command `list_contacts`: duplicate field `page`"},
        {"list_contacts", R"({"query":{"search":null}})",
         "invalid args `query` for command `list_contacts`: invalid type: null, expected a string"},
        {"update_contact", R"({"input":{}})",
         "invalid args `contactId` for command `update_contact`: command update_contact missing required key contactId"},
        {"bulk_update_contact_tags", R"({"contactIds":[1],"tagIds":[1]})",
         "invalid args `remove` for command `bulk_update_contact_tags`: command bulk_update_contact_tags missing "
         "required key remove"},
        {"create_contact_tag", R"({"name":"VIP"})",
         "invalid args `color` for command `create_contact_tag`: command create_contact_tag missing required key color"},
    };
    for (const auto& c : cases) {
        auto answer = call_text(c.command, c.body);
        // Reading the error below requires a refusal, so an unexpected success has to end the test
        // here.
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error(), c.text) << c.body;
    }
    // Unknown keys inside the records are ignored, and 4294967295 is still a page.
    auto page = call_text("list_contacts", R"({"query":{"page":4294967295,"colour":"red"}})");
    ASSERT_TRUE(page) << page.error();
    // The largest u32 value comes back unchanged instead of wrapping or being clamped.
    EXPECT_EQ((*page)["page"], 4294967295u);
    EXPECT_EQ((*page)["items"], Json::array());
}

TEST_F(ContactCommands, list_pages_clamp_and_count) {
    auto empty = list();
    EXPECT_EQ(empty["total"], 0);
    // An empty store has no pages, yet the answer still reports page 1.
    EXPECT_EQ(empty["pageCount"], 0);
    EXPECT_EQ(empty["page"], 1);
    EXPECT_EQ(empty["pageSize"], 25);

    // One more than the default page size of 25, so the second page holds exactly one contact, the
    // oldest.
    for (int i = 0; i < 26; ++i) named("Person " + std::to_string(i));
    auto first = list();
    EXPECT_EQ(first["items"].size(), 25u);
    EXPECT_EQ(first["items"][0]["displayName"], "Person 25") << "newest first";
    EXPECT_EQ(first["pageCount"], 2);
    auto second = list({{"page", 2}});
    EXPECT_THAT(names(second), ElementsAre("Person 0"));
    // A page past the end is not pulled back to the last one: it is empty, and the total still
    // counts all 26.
    auto beyond = list({{"page", 9}});
    EXPECT_EQ(beyond["items"], Json::array());
    EXPECT_EQ(beyond["total"], 26);
    // Page sizes are clamped to 10 at the low end and 100 at the high end, and page 0 becomes 1.
    EXPECT_EQ(list({{"pageSize", 5}})["pageSize"], 10);
    EXPECT_EQ(list({{"pageSize", 5}})["items"].size(), 10u);
    EXPECT_EQ(list({{"pageSize", 500}})["pageSize"], 100);
    EXPECT_EQ(list({{"page", 0}})["page"], 1);
}

TEST_F(ContactCommands, list_search_filters_and_sorts) {
    // The display name differs from the first and last names, so a match on "ANN LEE" can only
    // come from those two fields joined by a space.
    const auto ann = contact({{"firstName", "Ann"}, {"lastName", "Lee"}, {"displayName", "Boss"}, {"company", "Acme"}});
    const auto bob = contact({{"displayName", "bob"}, {"phoneNumber", "+60155555555"}, {"consentStatus", "opted_out"}});
    const auto cid = contact({{"displayName", "Cid"}, {"email", "cid@example.com"}, {"company", "zeta"}});
    const auto accented = contact({{"displayName", "\u00C9lodie"}});
    const auto vip = tag("VIP");
    ok("bulk_update_contact_tags", {{"contactIds", {bob, cid}}, {"tagIds", {vip}}, {"remove", false}});
    // A contact made by the command gets the source "manual", so another source has to be set by
    // SQL.
    exec("UPDATE contacts SET source = 'import' WHERE id = " + std::to_string(cid));

    EXPECT_THAT(names(list({{"search", "ANN LEE"}})), ElementsAre("Boss"));
    // None of the names, phone numbers, emails or companies here holds _ or %, yet all four
    // contacts match: both act as wildcards in the search. In the same way "5%" finds bob through
    // the fives in his phone number.
    EXPECT_EQ(list({{"search", "_"}})["total"], 4);
    EXPECT_EQ(list({{"search", "%"}})["total"], 4);
    EXPECT_THAT(names(list({{"search", "5%"}})), ElementsAre("bob"));
    // The search text is trimmed and lower-cased before it is matched, here against the email
    // address.
    EXPECT_THAT(names(list({{"search", " EXAMPLE.COM "}})), ElementsAre("Cid"));
    EXPECT_THAT(names(list({{"search", "acme"}})), ElementsAre("Boss"));
    // The search is lower-cased fully, the stored name only for ASCII letters.
    EXPECT_EQ(list({{"search", "\u00C9lodie"}})["total"], 0);
    EXPECT_THAT(names(list({{"search", "lodie"}})), ElementsAre("\u00C9lodie"));

    // Without a sort the newest contact comes first, so Cid precedes bob.
    EXPECT_THAT(names(list({{"tagId", vip}})), ElementsAre("Cid", "bob"));
    // A tag id of 0 or null means no tag filter, so all four contacts are returned.
    EXPECT_EQ(list({{"tagId", 0}})["total"], 4);
    EXPECT_EQ(list({{"tagId", nullptr}})["total"], 4);
    EXPECT_THAT(names(list({{"source", " import "}})), ElementsAre("Cid"));
    EXPECT_THAT(names(list({{"consentStatus", "opted_out"}})), ElementsAre("bob"));

    // Same date_added for all (one second): the id decides, in the sort's direction.
    exec("UPDATE contacts SET date_added = '2026-01-01 00:00:00'");
    // The direction is compared without regard to case, but the word has to be "asc": "ascending"
    // is not recognised and gives the default descending order.
    EXPECT_THAT(names(list({{"sortDirection", "ASC"}})), ElementsAre("Boss", "bob", "Cid", "\u00C9lodie"));
    EXPECT_THAT(names(list({{"sortDirection", "Asc"}})), ElementsAre("Boss", "bob", "Cid", "\u00C9lodie"));
    EXPECT_THAT(names(list({{"sortDirection", "ascending"}})), ElementsAre("\u00C9lodie", "Cid", "bob", "Boss"));
    // Email is not taken as a sort key. Cid alone has an address, so sorting by it would set him
    // apart at one end; he stays third because the order falls back to the date and then the id.
    EXPECT_THAT(names(list({{"sortBy", "email"}, {"sortDirection", "asc"}})), ElementsAre("Boss", "bob", "Cid", "\u00C9lodie"));
    // Names are sorted without regard to ASCII case, which puts bob before Boss; by plain bytes
    // the capital B would come first. The accented name follows the ASCII ones.
    EXPECT_THAT(names(list({{"sortBy", "display_name"}, {"sortDirection", "asc"}})),
                ElementsAre("bob", "Boss", "Cid", "\u00C9lodie"));
    // Contacts without a company come last in descending order, and between those two the higher
    // id goes first, following the sort's direction.
    EXPECT_THAT(names(list({{"sortBy", "company"}, {"sortDirection", "desc"}})),
                ElementsAre("Cid", "Boss", "\u00C9lodie", "bob"));
    (void)ann;
    (void)accented;
}

TEST_F(ContactCommands, tags_are_created_renamed_listed_and_deleted) {
    auto vip = ok("create_contact_tag", {{"name", " VIP "}, {"color", "#2380C2"}});
    // Comparing the whole text pins the key order and shows that the name is trimmed while the
    // colour keeps its upper-case letters.
    EXPECT_EQ(vip.dump(), "{\"id\":" + std::to_string(vip["id"].get<std::int64_t>()) +
                              ",\"name\":\"VIP\",\"color\":\"#2380C2\"}");
    const auto vip_id = vip["id"].get<std::int64_t>();
    EXPECT_EQ(audits("tag_created", "{\"tagId\":" + std::to_string(vip_id) + "}"), 1);
    // Tag names are unique without regard to case, so "vip" clashes with "VIP".
    EXPECT_EQ(error("create_contact_tag", {{"name", "vip"}, {"color", "#2380c2"}}), "TAG_ALREADY_EXISTS");
    // In turn: no leading #, five digits instead of six, and a letter that is not a hex digit.
    for (const char* colour : {"2380c2", "#2380c", "#2380cg"}) {
        EXPECT_EQ(error("create_contact_tag", {{"name", "New"}, {"color", colour}}), "TAG_COLOR_INVALID") << colour;
    }
    EXPECT_EQ(error("create_contact_tag", {{"name", std::string(61, 'n')}, {"color", "#2380c2"}}), "TAG_NAME_INVALID");
    EXPECT_EQ(error("create_contact_tag", {{"name", "a\tb"}, {"color", "#2380c2"}}), "TAG_NAME_INVALID");

    // The tag being updated is left out of the uniqueness check; otherwise changing "VIP" to "vip"
    // would be refused as a duplicate of itself.
    auto renamed = ok("update_contact_tag", {{"tagId", vip_id}, {"name", "vip"}, {"color", " #ffffff "}});
    EXPECT_EQ(renamed["name"], "vip");
    EXPECT_EQ(renamed["color"], "#ffffff");
    const auto other = tag("Other");
    EXPECT_EQ(error("update_contact_tag", {{"tagId", other}, {"name", "Vip"}, {"color", "#2380c2"}}), "TAG_ALREADY_EXISTS");
    EXPECT_EQ(error("update_contact_tag", {{"tagId", 4242}, {"name", "Free"}, {"color", "#2380c2"}}), "TAG_NOT_FOUND");
    // With both an unknown id and an empty name, the name error wins: the input is validated
    // before the tag is looked up.
    EXPECT_EQ(error("update_contact_tag", {{"tagId", 4242}, {"name", ""}, {"color", "#2380c2"}}), "TAG_NAME_INVALID");

    tag("gamma");
    tag("alpha");
    tag("Beta");
    std::vector<std::string> listed;
    for (const auto& t : ok("list_contact_tags")) listed.push_back(t["name"]);
    // The order ignores case, so Beta falls between alpha and gamma instead of ahead of the
    // lower-case names.
    EXPECT_THAT(listed, ElementsAre("alpha", "Beta", "gamma", "Other", "vip"));

    // A deleted tag goes from contacts and Telegram groups alike.
    const auto person = named("Person");
    ok("bulk_update_contact_tags", {{"contactIds", {person}}, {"tagIds", {vip_id, other}}, {"remove", false}});
    // These tables have no rows yet, so the account and the group both get id 1, which the later
    // inserts rely on.
    exec("INSERT INTO telegram_accounts (account_uuid, local_label, session_directory) VALUES ('u-1', 'A', '/tmp/x')");
    exec("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type) VALUES (1, '-100', 'G', 'group')");
    exec("INSERT INTO telegram_group_tags (group_id, tag_id) VALUES (1, " + std::to_string(vip_id) + ")");
    EXPECT_TRUE(ok("delete_contact_tag", {{"tagId", vip_id}}).is_null());
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags WHERE tag_id = " + std::to_string(vip_id)), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM telegram_group_tags"), 0);
    // The person had two tags; the link to the other tag has to survive, which shows that the
    // deletion is limited to the one tag.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags"), 1);
    EXPECT_EQ(audits("tag_deleted", "{\"tagId\":" + std::to_string(vip_id) + "}"), 1);
    EXPECT_EQ(error("delete_contact_tag", {{"tagId", vip_id}}), "TAG_NOT_FOUND");
}

TEST_F(ContactCommands, a_contacts_tags_come_in_name_order) {
    const auto gamma = tag("gamma");
    const auto alpha = tag("alpha");
    const auto beta = tag("Beta");
    // Gamma is given twice and must be linked once. The ids are also out of name order, so the
    // answer cannot simply repeat the request.
    auto created = ok("create_contact", {{"input", {{"displayName", "T"}, {"tagIds", {gamma, beta, alpha, gamma}}}}});
    std::vector<std::string> listed;
    for (const auto& t : created["tags"]) listed.push_back(t["name"]);
    EXPECT_THAT(listed, ElementsAre("alpha", "Beta", "gamma"));
}

TEST_F(ContactCommands, bulk_tag_updates_are_all_or_nothing) {
    const auto a = named("A");
    const auto b = named("B");
    const auto vip = tag("VIP");
    const auto new_tag = tag("New");
    // Leaves one link, between A and VIP, as the baseline for the counts below.
    ok("bulk_update_contact_tags", {{"contactIds", {a}}, {"tagIds", {vip}}, {"remove", false}});

    // Contacts A and B exist and could have been tagged before 9999 failed. The count of 1 after
    // both refusals shows that such partial links are undone, whether the unknown id is a contact
    // or a tag.
    EXPECT_THAT(error("bulk_update_contact_tags", {{"contactIds", {a, b, 9999}}, {"tagIds", {new_tag}}, {"remove", false}}),
                StartsWith("TAG_ASSIGN_FAILED:"));
    EXPECT_THAT(error("bulk_update_contact_tags", {{"contactIds", {a, b}}, {"tagIds", {new_tag, 9999}}, {"remove", false}}),
                StartsWith("TAG_ASSIGN_FAILED:"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags"), 1);

    // A already has the tag, so only B gains a link: repeating an assignment is neither an error
    // nor a second row.
    EXPECT_TRUE(ok("bulk_update_contact_tags", {{"contactIds", {a, b}}, {"tagIds", {vip}}, {"remove", false}}).is_null());
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags"), 2);
    // Removal accepts unknown contacts and links that do not exist. Only the link between A and
    // VIP is there to remove, which leaves the one of B.
    EXPECT_TRUE(ok("bulk_update_contact_tags", {{"contactIds", {a, 9999}}, {"tagIds", {vip, new_tag}}, {"remove", true}}).is_null());
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags"), 1);
    // With either list empty there are no pairs to write, so the unknown ids in the other list are
    // not refused.
    EXPECT_TRUE(ok("bulk_update_contact_tags", {{"contactIds", {9998, 9999}}, {"tagIds", Json::array()}, {"remove", false}}).is_null());
    EXPECT_TRUE(ok("bulk_update_contact_tags", {{"contactIds", Json::array()}, {"tagIds", {9999}}, {"remove", false}}).is_null());
    // Two contacts and two tags were created, one row each, so none of the bulk updates wrote an
    // audit row.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log"), 4) << "only the two contacts and two tags were audited";
}

TEST_F(ContactCommands, update_contact) {
    const auto vip = tag("VIP");
    const auto id = contact({{"displayName", "Before"}, {"phoneNumber", "+60123456789"}, {"telegramUserId", "42"}});
    exec("UPDATE contacts SET source = 'telegram_sync' WHERE id = " + std::to_string(id));

    EXPECT_EQ(error("update_contact", {{"contactId", 4242}, {"input", {{"displayName", "X"}}}}), "CONTACT_NOT_FOUND");
    // Validation comes before the lookup: an empty input for an unknown contact reports the
    // missing fields, not the missing contact.
    EXPECT_EQ(error("update_contact", {{"contactId", 4242}, {"input", Json::object()}}),
              "CONTACT_VALIDATION:missing_required_fields");

    // An update replaces the contact's editable fields instead of merging them, so the phone
    // number and Telegram user id left out here are cleared. The source is not part of that and
    // stays as it was.
    auto opted = ok("update_contact", {{"contactId", id},
                                       {"input", {{"displayName", "After"}, {"consentStatus", "opted_out"}, {"tagIds", {vip}}}}});
    EXPECT_EQ(opted["displayName"], "After");
    EXPECT_EQ(opted["isOptedOut"], true);
    EXPECT_EQ(opted["source"], "telegram_sync");
    EXPECT_TRUE(opted["phoneNumber"].is_null()) << "an empty value is stored as NULL";
    EXPECT_TRUE(opted["telegramUserId"].is_null());
    ASSERT_EQ(opted["tags"].size(), 1u);
    auto consented = ok("update_contact", {{"contactId", id}, {"input", {{"displayName", "After"}, {"consentStatus", "consented"}}}});
    // Moving the consent from opted out to consented also clears the opt-out flag, and leaving out
    // tagIds removes the tags.
    EXPECT_EQ(consented["isOptedOut"], false);
    EXPECT_EQ(consented["consentStatus"], "consented");
    EXPECT_EQ(consented["tags"], Json::array());
    // Just the two successful updates are audited; the two refused calls above left no row for
    // this contact.
    EXPECT_EQ(audits("contact_updated", "{\"contactId\":" + std::to_string(id) + "}"), 2);

    // A failing tag write undoes the whole update.
    EXPECT_THAT(error("update_contact", {{"contactId", id}, {"input", {{"displayName", "Lost"}, {"tagIds", {9999}}}}}),
                StartsWith("TAG_ASSIGN_FAILED:"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE display_name = 'After'"), 1);
}

// The form sends back what it was given; the stored row is the test of "nothing changed".
TEST_F(ContactCommands, an_update_that_leaves_the_consent_alone_keeps_the_stored_consent_and_flag) {
    // Written by hand, not by our writer: keys out of byte order, a blank key and an empty value.
    const std::string fields_text =
        R"({"pad":"  spaced  ","note":"line one\nline two","a=b":"x","k:v":"\u00e9t\u00e9 \u65e5\u672c","   ":"blank key","e":""})";
    // Packs the columns into one text, so that a single comparison covers them all. The column
    // updated_at is left out because an update may change it.
    const std::string snapshot_sql =
        "SELECT json_array(first_name, last_name, display_name, phone_number, country_code, telegram_username, "
        "telegram_user_id, email, company, address, notes, source, custom_fields, consent_status, is_opted_out, "
        "date_added, last_contacted_at) FROM contacts WHERE id = ";
    // One way of sending the consent back, with the consent and flag that must be stored
    // afterwards. Each case starts from a contact stored as consented with its opt-out flag set.
    struct Case {
        const char* name;
        Json consent_member;  // null: the caller does not say
        const char* sent_consent;
        const char* stored_consent;
        std::int64_t stored_flag;
    };
    // Without consentChanged, a consent that differs from the stored one counts as a change, and
    // an equal one leaves the flag alone. False keeps the stored consent whatever is sent. True
    // applies the sent consent even when it is equal, which is why the third case clears the flag
    // while the first, with the same text, keeps it.
    const Case cases[] = {
        {"the stored consent sent back", nullptr, "consented", "consented", 1},
        {"the shown opt-out sent back, unchanged by the operator", false, "opted_out", "consented", 1},
        {"an explicit choice of the stored consent", true, "consented", "consented", 0},
        {"an explicit opt-out", true, "opted_out", "opted_out", 1},
        {"another consent without a word", nullptr, "unknown", "unknown", 0},
        {"an opt-out without a word", nullptr, "opted_out", "opted_out", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = contact({{"displayName", "Flagged"}, {"phoneNumber", "+60123456789"}, {"consentStatus", "consented"}});
        // Written by SQL because the combination of a consented status and a set flag, and this
        // exact custom-fields text, must not pass through the command's own normalising.
        exec("UPDATE contacts SET is_opted_out = 1, custom_fields = '" + fields_text + "' WHERE id = " + std::to_string(id));
        const auto before = query_text(snapshot_sql + std::to_string(id));
        const auto stored = ok("list_contacts", {{"query", {{"search", "flagged"}, {"sortBy", "date_added"}}}})["items"][0];
        ASSERT_EQ(stored["id"], id);
        Json input = Json::object();
        // Copies the listed values into the input as the form would, with null sent as empty text.
        // The update has to turn these back into NULL, or the snapshot comparison below would
        // fail.
        for (const char* key : {"firstName", "lastName", "displayName", "phoneNumber", "countryCode", "telegramUsername",
                                "telegramUserId", "email", "company", "address", "notes", "customFields"}) {
            input[key] = stored[key].is_null() ? Json("") : stored[key];
        }
        input["consentStatus"] = c.sent_consent;
        input["tagIds"] = Json::array();
        // A null member means that the key is not sent at all, which the command treats
        // differently from false.
        if (!c.consent_member.is_null()) input["consentChanged"] = c.consent_member;
        ok("update_contact", {{"contactId", id}, {"input", input}});

        // The text must match byte for byte. Parsing and writing it again would sort the keys and
        // drop the blank ones, so unchanged fields have to leave the column untouched.
        EXPECT_EQ(query_text("SELECT custom_fields FROM contacts WHERE id = " + std::to_string(id)), fields_text);
        EXPECT_EQ(query_text("SELECT consent_status FROM contacts WHERE id = " + std::to_string(id)), c.stored_consent);
        EXPECT_EQ(query_int("SELECT is_opted_out FROM contacts WHERE id = " + std::to_string(id)), c.stored_flag);
        // True for the first two cases, where nothing was meant to change, so the rest of the row
        // is compared as well.
        if (c.stored_flag == 1 && std::string(c.stored_consent) == "consented") {
            EXPECT_EQ(query_text(snapshot_sql + std::to_string(id)), before) << "every column but updated_at";
        }
        // Removes the contact so that the search for "flagged" in the next round finds only the
        // new one.
        ok("delete_contacts", {{"contactIds", {id}}});
    }
    // Changed fields are written as before: keys in byte order, blank entries dropped.
    const auto id = contact({{"displayName", "Changed"}, {"customFields", {{"b", "2"}}}});
    // The new fields replace the old ones, so b disappears; the blank e is dropped, and a is
    // written before z.
    const Json changed_fields = {{"z", "1"}, {"a", "x"}, {"e", " "}};
    ok("update_contact", {{"contactId", id}, {"input", {{"displayName", "Changed"}, {"customFields", changed_fields}}}});
    EXPECT_EQ(query_text("SELECT custom_fields FROM contacts WHERE id = " + std::to_string(id)), R"({"a":"x","z":"1"})");
    // The flag has to be a JSON boolean; text such as "yes" is refused as a wrong type.
    const Json mistyped = {{"displayName", "X"}, {"consentChanged", "yes"}};
    EXPECT_EQ(error("update_contact", {{"contactId", id}, {"input", mistyped}}),
              "invalid args `input` for command `update_contact`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(ContactCommands, duplicate_contact_copies_all_but_the_telegram_user_id) {
    const auto vip = tag("VIP");
    const auto id = contact({{"firstName", "Ann"}, {"lastName", "Lee"}, {"displayName", "Annie"},
                             {"phoneNumber", "+60123456789"}, {"telegramUsername", "ann_lee"}, {"email", "ann@x.com"},
                             {"telegramUserId", "42"}, {"customFields", {{"Plan", "Gold"}}}, {"tagIds", {vip}}});
    // Gives the original a source other than "manual", so that the check on the copy below can
    // tell a fresh source from a copied one.
    exec("UPDATE contacts SET source = 'import' WHERE id = " + std::to_string(id));
    auto copy = ok("duplicate_contact", {{"contactId", id}});
    EXPECT_NE(copy["id"], id);
    for (const char* key : {"firstName", "lastName", "displayName", "phoneNumber", "telegramUsername", "email",
                            "customFields", "tags"}) {
        // Both contacts match "annie", and ascending order puts the older original first, so the
        // copy is compared with the original and not with itself.
        EXPECT_EQ(copy[key], ok("list_contacts", {{"query", {{"search", "annie"}, {"sortDirection", "asc"}}}})["items"][0][key])
            << key;
    }
    EXPECT_TRUE(copy["telegramUserId"].is_null());
    EXPECT_EQ(copy["source"], "manual");
    EXPECT_EQ(copy["tags"].size(), 1u);
    EXPECT_EQ(error("duplicate_contact", {{"contactId", 4242}}), "CONTACT_NOT_FOUND");
}

TEST_F(ContactCommands, delete_contacts) {
    // An empty list answers 0 and writes no audit row, whereas a list of unknown ids also answers
    // 0 but is audited with a count of 0.
    EXPECT_EQ(ok("delete_contacts", {{"contactIds", Json::array()}}), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'contacts_deleted'"), 0);
    EXPECT_EQ(ok("delete_contacts", {{"contactIds", {4242, 4343}}}), 0);
    EXPECT_EQ(audits("contacts_deleted", "{\"count\":0}"), 1);

    const auto a = named("A");
    const auto b = named("B");
    const auto kept = named("Kept");
    const auto vip = tag("VIP");
    ok("bulk_update_contact_tags", {{"contactIds", {a, b}}, {"tagIds", {vip}}, {"remove", false}});
    exec("INSERT INTO campaigns (name) VALUES ('C')");
    // A campaign recipient that refers to the contact blocks its deletion. The campaign is the
    // first row in its table and so has id 1.
    exec("INSERT INTO campaign_recipients (campaign_id, contact_id, recipient_identifier) VALUES (1, " +
         std::to_string(kept) + ", 'kept')");
    // Contact A could be deleted by itself, but it shares the call with the blocked one; the count
    // of 3 shows that it was kept too.
    EXPECT_THAT(error("delete_contacts", {{"contactIds", {a, kept}}}), StartsWith("CONTACT_DELETE_FAILED:"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 3);

    // A is listed twice but counted once, both in the answer and in the audit detail. Its tag
    // links and those of B go with the contacts.
    EXPECT_EQ(ok("delete_contacts", {{"contactIds", {a, a, b}}}), 2);
    EXPECT_EQ(audits("contacts_deleted", "{\"count\":2}"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags"), 0);
}

TEST_F(ContactCommands, contact_stats) {
    auto empty = ok("contact_stats");
    EXPECT_EQ(empty.dump(), R"({"total":0,"withPhone":0,"withUsername":0,"imported":0,"telegramSynced":0,"optedOut":0})");
    contact({{"displayName", "P"}, {"phoneNumber", "+60123456789"}});
    // A Telegram username alone is enough to create a contact.
    contact({{"telegramUsername", "someone"}, {"consentStatus", "opted_out"}});
    const auto imported = named("I");
    // Sets the flag without touching the consent status, so an optedOut count of 2 shows that the
    // flag counts even where the status does not say opted out.
    exec("UPDATE contacts SET source = 'import', is_opted_out = 1 WHERE id = " + std::to_string(imported));
    // Inserted by SQL because the command stores an empty phone number as NULL. The empty text
    // must not count as a phone, so withPhone stays at 1.
    exec("INSERT INTO contacts (display_name, source, phone_number) VALUES ('S', 'telegram_sync', '')");
    EXPECT_EQ(ok("contact_stats").dump(),
              R"({"total":4,"withPhone":1,"withUsername":1,"imported":1,"telegramSynced":1,"optedOut":2})");
}

TEST_F(ContactCommands, a_refused_audit_write_is_the_answer_but_the_change_stays) {
    // Makes each insert into the audit log fail while the other tables stay writable, which
    // separates the change itself from its audit row.
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    const std::string refused = "Unable to write the local audit log: audit refused";
    // The caller gets the audit error although the contact is already stored, so this error does
    // not mean that nothing happened. Creating a tag and deleting tags or contacts follow the same
    // rule below.
    EXPECT_EQ(error("create_contact", {{"input", {{"displayName", "Kept"}}}}), refused);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE display_name = 'Kept'"), 1);
    EXPECT_EQ(error("create_contact_tag", {{"name", "VIP"}, {"color", "#2380c2"}}), refused);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags"), 1);
    // The id is read from the store because the refused creation returned an error instead of the
    // new tag.
    EXPECT_EQ(error("delete_contact_tag", {{"tagId", query_int("SELECT id FROM tags")}}), refused);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags"), 0);
    EXPECT_EQ(error("delete_contacts", {{"contactIds", {query_int("SELECT id FROM contacts")}}}), refused);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
}

}  // namespace
}  // namespace qp::commands
