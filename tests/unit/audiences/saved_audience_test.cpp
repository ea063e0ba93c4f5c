// Saved audience records against a real store: validation, names, reading stored rules, the list and
// its order, the contact list across chunks, and the audit event.
#include "audiences/saved_audience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "audience_fixture.hpp"
#include "db/connection_gate.hpp"

namespace qp::audiences {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Calls the saved audience functions directly on the store, with the seven fixture contacts as the
// people to match. The helpers build inputs from JSON rules and report an unexpected failure, then
// hand back an empty value so that the test can go on. Plain SQL is used beside them to inspect
// what was written and to plant what the functions would not write themselves, such as broken
// rules or fixed timestamps. Match counts are worked out when a record is read, so damage done to
// the tables between calls shows up in the next read. The contact list is fetched in chunks, which
// the statement log observes from inside SQLite; it must exist before the connection it watches is
// opened.
class SavedAudiences : public test::AudienceStore {
protected:
    // Parsing checks the shape of the rules but not their limits, so a contact id of -5 gets
    // through here and is left for validate_input to refuse.
    SavedAudienceInput input(const std::string& name, const std::string& rules_json = "{}",
                             const std::string& description = "") const {
        return SavedAudienceInput{name, description, rules(rules_json)};
    }
    SavedAudience create(const std::string& name, const std::string& rules_json = "{}",
                         const std::string& description = "") {
        // EXPECT is used because an ASSERT can only leave a function that returns void. After a
        // failure the caller carries on with a default record.
        auto created = create_saved_audience(db(), input(name, rules_json, description));
        EXPECT_TRUE(created) << name << ": " << created.error();
        return created.value_or(SavedAudience{});
    }
    // Success becomes a text of its own, so comparing it with an expected error fails with a
    // readable message.
    std::string error_of(const Result<SavedAudience>& result) const { return result ? "(accepted)" : result.error(); }
    // Keeps the order of the list, so callers can check the sorting as well as the search.
    std::vector<std::string> names(std::string_view search) const {
        auto list = list_saved_audiences(db(), search);
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> out;
        for (const auto& audience : list.value_or(std::vector<SavedAudience>{})) out.push_back(audience.name);
        return out;
    }
};

// Records the parameter count of every contact-row statement that any connection of this process runs,
// through an extension SQLite installs on each connection it opens.
class ContactStatementLog {
public:
    // SQLite passes no user data to an automatic extension, so the callbacks find the log through
    // a static pointer. It is set before the registration so that a connection opened right
    // afterwards is already recorded. Only one log may be alive at a time, since a second would
    // take over the pointer. The cast is needed because the registration function takes a plain
    // void function, although SQLite calls it with three arguments.
    ContactStatementLog() {
        active_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // Connections traced earlier keep their callback after this, and clearing the pointer turns it
    // into a no-op. The registration is withdrawn first so that no new connection gets the trace.
    ~ContactStatementLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        active_ = nullptr;
    }
    std::vector<int> parameter_counts;

private:
    // Runs inside the opening of a connection; any result other than SQLITE_OK would make the
    // opening fail.
    static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
        // The STMT event fires when a prepared statement starts to run, so a statement that is
        // reused counts once per run.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        return SQLITE_OK;
    }
    // For this event the third argument is the statement itself.
    static int traced(unsigned, void*, void* statement, void*) {
        auto* prepared = static_cast<sqlite3_stmt*>(statement);
        const char* sql = sqlite3_sql(prepared);
        // Contact rows are recognised by the start of their SQL text. If the column order of that
        // statement changes, this prefix must change with it, or the log stays empty.
        if (active_ && sql && std::string_view(sql).starts_with("SELECT id, display_name, telegram_username"))
            active_->parameter_counts.push_back(sqlite3_bind_parameter_count(prepared));
        return 0;
    }
    static inline ContactStatementLog* active_ = nullptr;
};

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The ids run from 1, so all of them are valid and a list that is too long is refused for its
// length alone. A count of 3 gives [1,2,3].
std::string ids_json(std::int64_t count) {
    std::string text = "[";
    for (std::int64_t id = 1; id <= count; ++id) text += (id > 1 ? "," : "") + std::to_string(id);
    return text + "]";
}

TEST_F(SavedAudiences, validation_checks_in_order_and_counts_bytes) {
    struct Case {
        const char* label;
        SavedAudienceInput input;
        const char* expected;  // nullptr: accepted
    };
    const std::string three_bytes = "\xE4\xB8\xAD";  // one CJK character
    // The cases sit on both sides of each limit. A name is measured in bytes after trimming, where
    // the no-break space and the em space count as blanks: 40 characters of three bytes make 120
    // and pass, 41 make 123 and fail. A description is measured before trimming, so 500 bytes and
    // a blank are too long. Consent is not trimmed either. Tag ids are limited in number but not
    // in range, unlike contact ids. Blank country codes count: 100 blanks and "my" make 101.
    const Case cases[] = {
        {"name of blanks", input(" \t\xC2\xA0 "), kNameInvalid},
        {"120 bytes after trimming", input("  " + std::string(120, 'a') + "\xE2\x80\x83"), nullptr},
        {"121 bytes", input(std::string(121, 'a')), kNameInvalid},
        {"40 characters of three bytes", input(repeated(three_bytes, 40)), nullptr},
        {"41 characters of three bytes", input(repeated(three_bytes, 41)), kNameInvalid},
        {"500 bytes of description", input("a", "{}", std::string(500, 'd')), nullptr},
        {"501 bytes with a trailing blank", input("a", "{}", std::string(500, 'd') + " "), kDescriptionTooLong},
        {"empty consent", input("a", R"({"consentStatus":""})"), nullptr},
        {"each consent value", input("a", R"({"consentStatus":"opted_out"})"), nullptr},
        {"consent in capitals", input("a", R"({"consentStatus":"Consented"})"), kConsentInvalid},
        {"consent with blanks", input("a", R"({"consentStatus":" unknown"})"), kConsentInvalid},
        {"10,000 contact ids", input("a", R"({"contactIds":)" + ids_json(10'000) + "}"), nullptr},
        {"10,001 contact ids", input("a", R"({"contactIds":)" + ids_json(10'001) + "}"), kRuleLimit},
        {"contact id 0", input("a", R"({"contactIds":[1,0]})"), kRuleLimit},
        {"contact id -5", input("a", R"({"contactIds":[-5]})"), kRuleLimit},
        {"tag id -1 passes", input("a", R"({"tagIds":[-1]})"), nullptr},
        {"101 tags", input("a", R"({"tagIds":)" + ids_json(101) + "}"), kRuleLimit},
        {"101 country codes, blanks counted",
         input("a", R"({"countryCodes":[)" + repeated(R"("",)", 100) + R"("my"]})"), kRuleLimit},
        {"the name is checked before the consent", input("", R"({"consentStatus":"x"})"), kNameInvalid},
        {"the consent is checked before the limits", input("a", R"({"consentStatus":"x","contactIds":[0]})"),
         kConsentInvalid},
    };
    for (const auto& c : cases) {
        auto status = validate_input(c.input);
        if (c.expected) {
            EXPECT_EQ(status ? std::string("(accepted)") : status.error(), c.expected) << c.label;
        } else {
            EXPECT_TRUE(status) << c.label << ": " << status.error();
        }
    }
}

TEST_F(SavedAudiences, create_stores_trimmed_texts_and_rules_as_received) {
    const auto created = create(" VIP customers ", R"({"countryCodes":[" my "],"tagIds":[5,5],"hasUsername":false})",
                                "  Top buyers \n");
    EXPECT_EQ(created.name, "VIP customers");
    EXPECT_EQ(created.description, "Top buyers");
    EXPECT_FALSE(created.is_favourite);
    // A new record has a single moment for both times, which a later change then moves apart.
    EXPECT_EQ(created.created_at, created.updated_at);
    // There is one row, so no condition is needed. The blanks around "my" and the repeated tag are
    // stored; cleaning them up is left to the query.
    EXPECT_EQ(query_text("SELECT rules FROM saved_audiences"),
              R"({"contactIds":[],"tagIds":[5,5],"countryCodes":[" my "],"hasUsername":false,"hasPhone":null,"consentStatus":""})");
    // Tag 5 and no username: contact 4 has a username, contact 1 too; nobody matches.
    EXPECT_EQ(created.match_count, 0);
    // The detail is compared as a whole, so the event holds the id and nothing else, not even the
    // name of the audience.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'saved_audience_created' AND detail = "
                        "'{\"audienceId\":" + std::to_string(created.id) + "}'"),
              1);

    const auto json = to_json(created);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("id", "name", "description", "rules", "isFavourite", "matchCount", "createdAt",
                                  "updatedAt"));
}

TEST_F(SavedAudiences, match_count_leaves_no_contact_out_for_opting_out) {
    EXPECT_EQ(create("Everyone").match_count, 7);
    // These are exactly the four contacts that exclusions would drop, two opted out and two
    // suppressed, and all of them count.
    EXPECT_EQ(create("Listed", R"({"contactIds":[3,5,6,7]})").match_count, 4);
}

TEST_F(SavedAudiences, names_are_unique_without_regard_to_case_or_surrounding_blanks) {
    create("VIP");
    const auto other = create("Regular");
    EXPECT_EQ(error_of(create_saved_audience(db(), input("vip"))), kNameExists);
    EXPECT_EQ(error_of(create_saved_audience(db(), input("  VIP\t"))), kNameExists);
    EXPECT_EQ(error_of(update_saved_audience(db(), other.id, input("ViP"))), kNameExists);
    // The three refused calls left neither a row nor, as the next line checks, an audit event.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM saved_audiences"), 2);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'saved_audience_created'"), 2);
    // Renaming an audience to its own name in other letters is no clash.
    auto renamed = update_saved_audience(db(), other.id, input("REGULAR"));
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->name, "REGULAR");
}

TEST_F(SavedAudiences, a_missing_audience_is_not_found_after_validation) {
    EXPECT_EQ(error_of(get_saved_audience(db(), 99)), kNotFound);
    EXPECT_EQ(error_of(update_saved_audience(db(), 99, input("Fine"))), kNotFound);
    // With both the id and the name wrong, the name is reported, because validation comes before
    // the lookup.
    EXPECT_EQ(error_of(update_saved_audience(db(), 99, input("  "))), kNameInvalid);
    EXPECT_EQ(error_of(set_saved_audience_favourite(db(), 99, true)), kNotFound);
    auto deleted = delete_saved_audience(db(), 99);
    EXPECT_EQ(deleted ? "(deleted)" : deleted.error(), kNotFound);
    // A missing audience is an error here, which keeps it apart from an audience that matches
    // nobody and lists nothing.
    auto contacts = list_saved_audience_contacts(db(), 99);
    EXPECT_EQ(contacts ? "(listed)" : contacts.error(), kNotFound);

    const auto created = create("Gone soon");
    EXPECT_TRUE(delete_saved_audience(db(), created.id));
    deleted = delete_saved_audience(db(), created.id);
    EXPECT_EQ(deleted ? "(deleted)" : deleted.error(), kNotFound);
}

TEST_F(SavedAudiences, unreadable_stored_rules_select_every_contact) {
    for (const char* stored : {"{}", "", "{\"tagIds\":[3],\"tagIds\":[5]}", "{\"tagIds\":[3]}garbage", "{\"tagIds\":\"3\"}"}) {
        // Every round inserts id 1 again, so the row of the round before has to go first.
        exec("DELETE FROM saved_audiences");
        auto connection = db().connect();
        ASSERT_TRUE(connection);
        // Plain SQL gets round the checks of create_saved_audience, which writes rules as
        // well-formed text.
        auto insert = connection->prepare("INSERT INTO saved_audiences (id, name, rules) VALUES (1, 'Odd', ?1)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind(1, stored).run());
        auto audience = get_saved_audience(db(), 1);
        ASSERT_TRUE(audience) << stored << ": " << audience.error();
        EXPECT_EQ(rules_text(audience->rules), rules_text({})) << stored;
        // Broken rules widen the audience to all seven contacts; they do not empty it.
        EXPECT_EQ(audience->match_count, 7) << stored;
    }
}

TEST_F(SavedAudiences, the_list_searches_trimmed_text_with_wildcards) {
    create("VIP customers");
    create("Leads", "{}", "Warm vip prospects");
    create("Retail_2024");
    // The search covers name and description without regard to case. The order is left open
    // because it depends on whether the rows were written within the same second.
    EXPECT_THAT(names(" vip "), ::testing::UnorderedElementsAre("VIP customers", "Leads"));
    // A percent sign in the search is not escaped, so it matches any text and finds all three.
    EXPECT_THAT(names("%"), ::testing::UnorderedElementsAre("VIP customers", "Leads", "Retail_2024"));
    // The underscore stands for one character, here the "e" of "Leads".
    EXPECT_THAT(names("l_ads"), ElementsAre("Leads"));
    EXPECT_THAT(names(""), ::testing::SizeIs(3));
    EXPECT_THAT(names("nothing like it"), ::testing::IsEmpty());
}

TEST_F(SavedAudiences, favourites_come_first_and_the_change_refreshes_updated_at) {
    const auto alpha = create("alpha");
    const auto beta = create("Beta");
    const auto gamma = create("gamma");
    // Builds a date from the id: 1 becomes 2024-01-01 and 3 becomes 2024-01-03. This works because
    // the ids are single digits, and it makes gamma the newest.
    exec("UPDATE saved_audiences SET updated_at = '2024-01-0' || id || ' 00:00:00'");
    EXPECT_THAT(names(""), ElementsAre("gamma", "Beta", "alpha"));

    auto favourite = set_saved_audience_favourite(db(), alpha.id, true);
    ASSERT_TRUE(favourite) << favourite.error();
    EXPECT_TRUE(favourite->is_favourite);
    // Alpha has id 1, so this is the date planted above, and the favourite change must have
    // replaced it.
    EXPECT_NE(favourite->updated_at, "2024-01-01 00:00:00");
    EXPECT_THAT(names(""), ElementsAre("alpha", "gamma", "Beta"));

    // Two favourites changed in the same second are in name order, letter case aside.
    ASSERT_TRUE(set_saved_audience_favourite(db(), gamma.id, true));
    exec("UPDATE saved_audiences SET updated_at = '2025-06-01 12:00:00' WHERE is_favourite = 1");
    EXPECT_THAT(names(""), ElementsAre("alpha", "gamma", "Beta"));
    ASSERT_TRUE(set_saved_audience_favourite(db(), alpha.id, false));
    // Gamma is now the only favourite and leads despite its older date. Removing the mark also
    // refreshed alpha's time, which puts it ahead of Beta, still dated 2024-01-02.
    EXPECT_THAT(names(""), ElementsAre("gamma", "alpha", "Beta"));
    (void)beta;
}

TEST_F(SavedAudiences, the_contact_list_sorts_across_chunks) {
    // 1,201 matching contacts: three chunks of 500, 500 and 201 ids. "Bob" sits in the first chunk and
    // "alice" in the last, so only a sort over the whole list puts alice first; two "Kim" rows straddle
    // the first two chunks.
    exec("DELETE FROM contacts");
    // The generated names run against the ids: id 2 is m1199 and id 1200 is m0001. A list left in
    // id order would therefore fail.
    exec(R"sql(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201)
        INSERT INTO contacts (id, display_name, company, telegram_username, phone_number, email)
        SELECT i, CASE i WHEN 1 THEN 'Bob' WHEN 1201 THEN 'alice' WHEN 700 THEN 'Kim' WHEN 300 THEN 'kim'
                         ELSE 'm' || printf('%04d', 1201 - i) END,
               'Co', CASE WHEN i = 1 THEN 'bob_user' END, CASE WHEN i = 1 THEN '+60123' END, NULL
        FROM n;
    )sql");
    const auto audience = create("Everyone");
    EXPECT_EQ(audience.match_count, 1201);
    ContactStatementLog log;
    // The trace is installed on connections as they open; kept ones were opened before it.
    db::ConnectionGate::for_path(db().path())->close_kept();
    auto contacts = list_saved_audience_contacts(db(), audience.id);
    ASSERT_TRUE(contacts) << contacts.error();
    // One parameter per id and no others, with the remainder in the last statement: 1,201 = 500 +
    // 500 + 201.
    EXPECT_EQ(log.parameter_counts, (std::vector<int>{500, 500, 201}));
    ASSERT_EQ(contacts->size(), 1201u);
    EXPECT_EQ((*contacts)[0].display_name, "alice");
    EXPECT_EQ((*contacts)[1].display_name, "Bob");
    EXPECT_EQ((*contacts)[1].telegram_username, "bob_user");
    EXPECT_EQ((*contacts)[1].phone_number, "+60123");
    EXPECT_EQ((*contacts)[1].email, std::nullopt);
    EXPECT_EQ((*contacts)[2].id, 300);  // "kim" and "Kim" compare equal; the smaller id first
    EXPECT_EQ((*contacts)[3].id, 700);
    // The four named rows sort before "m", so the generated names start at index 4, with id 1200.
    EXPECT_EQ((*contacts)[4].display_name, "m0001");
    EXPECT_EQ(contacts->back().display_name, "m1199");

    const auto json = to_json(*contacts);
    std::vector<std::string> keys;
    // Element 1 is Bob, whose email is null; its key is still written.
    for (const auto& item : json[1].items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("id", "displayName", "telegramUsername", "phoneNumber", "email", "company"));
}

TEST_F(SavedAudiences, the_contact_list_orders_bytes_past_ascii_after_letters) {
    // Only ASCII capitals fold; a name starting with a UTF-8 byte (0xC3 for "É") sorts after every ASCII
    // letter, as in the statement's NOCASE order, and letter case alone never decides before the id.
    exec("DELETE FROM contacts");
    exec(R"sql(
        INSERT INTO contacts (id, display_name, company) VALUES
            (1, 'Émile', 'Co'), (2, 'zed', 'Co'), (3, 'ZED', 'Co'), (4, 'Zed', 'Co'), (5, 'abe', 'Co'),
            (6, 'émile', 'Co'), (7, 'Zo', 'Co'), (8, '', 'Co');
    )sql");
    const auto audience = create("Everyone");
    auto contacts = list_saved_audience_contacts(db(), audience.id);
    ASSERT_TRUE(contacts) << contacts.error();
    std::vector<std::int64_t> ids;
    for (const auto& contact : *contacts) ids.push_back(contact.id);
    // The empty name comes first, then "abe". The three spellings of "zed" fold to the same text
    // and go by id, 2, 3, 4, before "Zo". "É" and "é" share the byte 0xC3 and differ in the next,
    // 0x89 against 0xA9, so 1 comes before 6.
    EXPECT_THAT(ids, ElementsAre(8, 5, 2, 3, 4, 7, 1, 6));
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()), audience.match_count);
}

TEST_F(SavedAudiences, an_audience_matching_nobody_lists_nothing) {
    // Contact 3 is the one with consent opted_out and has no country code, so the two filters
    // together match nobody.
    const auto audience = create("Nobody", R"({"consentStatus":"opted_out","countryCodes":["+99"]})");
    EXPECT_EQ(audience.match_count, 0);
    auto contacts = list_saved_audience_contacts(db(), audience.id);
    ASSERT_TRUE(contacts) << contacts.error();
    EXPECT_TRUE(contacts->empty());
}

TEST_F(SavedAudiences, a_refused_audit_write_is_the_answer_but_the_audience_stays) {
    // The trigger makes every insert into the audit log fail while the audience table stays
    // writable.
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    auto created = create_saved_audience(db(), input("Kept"));
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error(), ::testing::HasSubstr("audit refused"));
    // The audience row is not undone when the audit write fails. A caller who repeats the request
    // after this error meets the name already taken.
    EXPECT_THAT(names(""), ElementsAre("Kept"));
}

TEST_F(SavedAudiences, storage_failures_carry_their_prefixes) {
    const auto audience = create("Here");
    exec("DROP TABLE contact_tags");
    // The rules are changed in place to ones that need the dropped table, after the audience was
    // created normally.
    exec("UPDATE saved_audiences SET rules = '{\"tagIds\":[3]}'");
    auto read = get_saved_audience(db(), audience.id);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith("Unable to prepare saved audience rules: "));
    auto list = list_saved_audiences(db(), "");
    // One audience that cannot be counted fails the whole list; it is not skipped.
    ASSERT_FALSE(list);
    EXPECT_THAT(list.error(), StartsWith("Unable to prepare saved audience rules: "));
}

}  // namespace
}  // namespace qp::audiences
