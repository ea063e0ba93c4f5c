// Creation, population, duplication and deletion on a real store: the checks in their order, the
// recipients each audience gives, and that a failure at any step of the write leaves no campaign behind.
#include "campaigns/campaign_creation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "campaigns/campaign_store.hpp"
#include "campaigns/recipient_population.hpp"
#include "support/store_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives each test a store holding one account and the helpers to fill and read it. Tests start
// from the valid input() and change what they are about, then compare the rows stored. Several of
// them use literal ids such as 1 or 2, which hold because they are the first rows a test inserts
// into that table.
class CampaignCreation : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the insert below would still run on a store that failed to open.
        if (HasFatalFailure()) return;
        account_ = test::insert_account(db(), "Main");
    }

    // Passes every check of create_campaign as it stands, so a test that changes one field knows
    // that field caused the refusal. The audience selection is left empty, which for usernames
    // gives a valid draft with no recipients.
    CampaignInput input(const std::string& audience_type = "usernames") const {
        CampaignInput input;
        input.name = "Spring";
        input.account_id = account_;
        input.audience_type = audience_type;
        input.message = "Hello {{name}}";
        input.max_delay_seconds = 10;
        return input;
    }

    // Both strings are pasted into the SQL as they are, so callers write their own quotes around
    // text. The highest id is the row just inserted, as ids grow with each insert.
    std::int64_t contact(const std::string& columns, const std::string& values) const {
        exec("INSERT INTO contacts (" + columns + ") VALUES (" + values + ")");
        return query_int("SELECT MAX(id) FROM contacts");
    }

    // identifier|type|data for every recipient, in row order.
    std::vector<std::string> recipients(std::int64_t campaign_id) const {
        // A connection of its own sees committed rows only, so the list shows what the finished
        // transaction left behind. The checks here are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        auto connection = db().connect();
        EXPECT_TRUE(connection);
        auto statement = connection->prepare(
            "SELECT recipient_identifier || '|' || recipient_type || '|' || recipient_data FROM campaign_recipients "
            "WHERE campaign_id = ?1 ORDER BY id");
        EXPECT_TRUE(statement);
        statement->bind(1, campaign_id);
        // A step that fails counts as the end of the rows, so a read error shows up as a list that
        // is too short.
        std::vector<std::string> rows;
        while (statement->step().value_or(false)) rows.push_back(statement->text(0));
        return rows;
    }

    std::int64_t campaign_rows() const { return query_int("SELECT COUNT(*) FROM campaigns"); }

    std::int64_t account_ = 0;
};

// Each case spoils a valid input and names the one error it must give. Where a case holds several
// faults, the error expected is that of the check that must run first, so reordering the checks in
// create_campaign breaks it.
TEST_F(CampaignCreation, ChecksAnswerInTheirOrder) {
    // The path exists but is a directory, so a check for mere existence would let it through as an
    // attachment.
    const auto directory = dir.path() / "folder";
    std::filesystem::create_directories(directory);
    struct Case {
        const char* what;
        std::function<void(CampaignInput&)> change;
        std::string expected;
    };
    // Limits count bytes, not characters: 61 characters of two bytes make 122, over the 120
    // allowed for a name. The blank name includes U+3000, so trimming has to know more than ASCII
    // spaces. The message is measured untrimmed, as 4,096 letters and one blank are already too
    // long.
    const std::vector<Case> cases = {
        {"blank name beats every other fault",
         [&](CampaignInput& in) {
             in.name = " \u3000 ";
             in.audience_type = "Tags";
             in.message = std::string(5000, 'x');
             in.min_delay_seconds = 30;
             in.max_delay_seconds = 20;
             in.account_id = 999;
         },
         kNameInvalid},
        {"121-byte name", [](CampaignInput& in) { in.name = std::string(121, 'n'); }, kNameInvalid},
        {"61 two-byte characters", [](CampaignInput& in) { in.name.clear(); for (int i = 0; i < 61; ++i) in.name += "\u00e9"; },
         kNameInvalid},
        {"type in another case", [](CampaignInput& in) { in.audience_type = "Tags"; }, kAudienceInvalid},
        {"4,097-byte message, the extra byte a blank", [](CampaignInput& in) { in.message = std::string(4096, 'm') + " "; },
         kMessageTooLong},
        {"long variant", [](CampaignInput& in) { in.message_variants = {"ok", std::string(4097, 'v')}; }, kMessageTooLong},
        {"30/20", [](CampaignInput& in) { in.min_delay_seconds = 30; in.max_delay_seconds = 20; }, kDelayInvalid},
        {"delay before account",
         [](CampaignInput& in) {
             // The minimum lies below the maximum here, so it is the size of 86,401 that is
             // refused, not the order of the two. The unknown account must not be reported first.
             in.min_delay_seconds = 10;
             in.max_delay_seconds = 86'401;
             in.account_id = 999;
         },
         kDelayInvalid},
        {"unknown account", [](CampaignInput& in) { in.account_id = 999; }, "Telegram account was not found."},
        {"eleven attachments",
         [](CampaignInput& in) { in.attachments.assign(11, CampaignAttachment{"/nowhere", "n", "", "document"}); },
         kAttachmentLimitError},
        {"a folder as attachment",
         [&](CampaignInput& in) { in.attachments = {CampaignAttachment{directory.string(), "d", "", "document"}}; },
         kAttachmentUnavailableError},
    };
    // Every case gets a fresh input, so no fault carries over to the next. ASSERT stops at the
    // first input wrongly accepted, since a successful result has no error to compare.
    for (const auto& c : cases) {
        auto in = input();
        c.change(in);
        auto created = create_campaign(db(), in);
        ASSERT_FALSE(created) << c.what;
        EXPECT_EQ(created.error(), c.expected) << c.what;
    }
    // One count after the loop covers all cases: none of the refusals may have stored a row.
    EXPECT_EQ(campaign_rows(), 0);

    // The same limits from the allowed side. The name is 124 bytes with its blanks and 120 once
    // trimmed, so it must be trimmed before it is measured. An empty variant is accepted and kept
    // in its place, and a delay of 0 to 0 is valid.
    auto limits = input();
    limits.name = "  " + std::string(120, 'n') + "  ";
    limits.message = std::string(4096, 'm');
    limits.message_variants = {std::string(4096, 'v'), ""};
    limits.min_delay_seconds = 0;
    limits.max_delay_seconds = 0;
    auto created = create_campaign(db(), limits);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, std::string(120, 'n'));
    EXPECT_EQ(created->status, "draft");
    EXPECT_EQ(created->total_recipients, 0);
    EXPECT_EQ(query_text("SELECT message_variants FROM campaigns WHERE id = " + std::to_string(created->id)),
              "[\"" + std::string(4096, 'v') + "\",\"\"]");
}

// Blanks around a key are dropped, so both spellings of first_name count as one. Braces with
// nothing or only blanks between them give no key, and neither does an opening pair that is not
// closed. Variants are searched as well as the message, and the result is sorted by name, not by
// place in the text.
TEST_F(CampaignCreation, PlaceholderKeysAreSortedOnceEach) {
    EXPECT_THAT(placeholder_keys("Hi {{ first_name }} of {{company}} {{", {"{{first_name}} {{}} {{  }}"}),
                ElementsAre("company", "first_name"));
    auto in = input();
    in.message = "Hi {{ first_name }} of {{company}}";
    in.message_variants = {"{{first_name}} {{}}"};
    auto created = create_campaign(db(), in);
    ASSERT_TRUE(created) << created.error();
    // The column holds the same sorted list as compact JSON, so the text can be compared exactly.
    EXPECT_EQ(query_text("SELECT variables FROM campaigns"), R"(["company","first_name"])");
}

// Nine tagged contacts come down to three recipients. Each contact is reached by the first usable
// identifier in the order user id, username, phone; those with none, those opted out or
// suppressed, and repeats of an identifier already taken are left out.
TEST_F(CampaignCreation, TagsReachUserIdOverUsernameOverPhoneAndSkipTheExcluded) {
    exec("INSERT INTO tags (name) VALUES ('vip'), ('other')");
    // The custom fields are stored with z before a but expected with a first, because the JSON is
    // parsed and written again with sorted keys. The username is valid, yet stays empty in the
    // recipient data since this contact is reached by user id.
    const auto by_id = contact("first_name, last_name, telegram_user_id, telegram_username, phone_number, custom_fields",
                               "'Ann', 'Lee', '111', 'ann_lee', '+100', '{\"z\":1,\"a\":[true]}'");
    // The leading @ goes and the letter case stays. Custom fields that are not JSON become an
    // empty object instead of failing the campaign, and the display name serves as name while
    // first_name stays empty.
    const auto by_name = contact("display_name, telegram_username, phone_number, custom_fields",
                                 "'Bob B', '@Bob_Smith', '+200', 'not json'");
    // The user id is blank and "abc" does not pass as a username, so both are skipped and the
    // phone number is used.
    const auto by_phone = contact("first_name, telegram_user_id, telegram_username, phone_number, email, company",
                                  "'Cy', '  ', 'abc', '+300', 'cy@example.org', 'Acme'");
    const auto nothing = contact("first_name", "'Dee'");
    // The flag and the consent status are separate marks, and either one alone keeps a contact
    // out.
    const auto opted_flag = contact("first_name, telegram_user_id, is_opted_out", "'E', '500', 1");
    const auto opted_consent = contact("first_name, telegram_user_id, consent_status", "'F', '600', 'opted_out'");
    const auto suppressed_id = contact("first_name, telegram_user_id", "'G', '700'");
    const auto suppressed_name = contact("first_name, telegram_username", "'H', 'Hidden_One'");
    // Reachable and not excluded by any rule, so its absence from the result shows that the tag
    // filter works.
    const auto untagged = contact("first_name, telegram_user_id", "'I', '900'");
    // Shares user id 111 with Ann. The earlier contact wins, so J appears nowhere in the expected
    // rows.
    const auto same_user = contact("first_name, telegram_user_id", "'J', '111'");
    for (auto id : {by_id, by_name, by_phone, nothing, opted_flag, opted_consent, suppressed_id, suppressed_name, same_user}) {
        exec("INSERT INTO contact_tags (contact_id, tag_id) VALUES (" + std::to_string(id) + ", 1)");
    }
    // Ann now matches both tags chosen below and must still give a single recipient.
    exec("INSERT INTO contact_tags (contact_id, tag_id) VALUES (" + std::to_string(by_id) + ", 2)");
    // The identifier 'x' matches nobody, so this contact can be excluded through contact_id alone.
    exec("INSERT INTO suppression_list (contact_id, recipient_identifier) VALUES (" + std::to_string(suppressed_id) +
         ", 'x')");
    // The opposite case: no contact id, and the username in another letter case than the
    // contact's, so the match has to ignore case.
    exec("INSERT INTO suppression_list (recipient_identifier) VALUES ('hidden_ONE')");
    (void)untagged;

    auto in = input("tags");
    in.audience.tag_ids = {1, 2};
    auto created = create_campaign(db(), in);
    ASSERT_TRUE(created) << created.error();
    EXPECT_THAT(
        recipients(created->id),
        ElementsAre(
            R"(111|user_id|{"company":"","custom_fields":{"a":[true],"z":1},"email":"","first_name":"Ann","last_name":"Lee","name":"Ann Lee","phone":"+100","username":""})",
            R"(Bob_Smith|username|{"company":"","custom_fields":{},"email":"","first_name":"","last_name":"","name":"Bob B","phone":"+200","username":"Bob_Smith"})",
            R"(+300|phone|{"company":"Acme","custom_fields":{},"email":"cy@example.org","first_name":"Cy","last_name":"","name":"Cy","phone":"+300","username":""})"));
    EXPECT_EQ(created->status, "draft");
    EXPECT_EQ(created->total_recipients, 3);
    // Pins the number of fields in the JSON form of a campaign; adding or removing one means
    // changing this number too.
    EXPECT_EQ(campaigns::to_json(*created).size(), 28u);
    EXPECT_EQ(query_text("SELECT level || '|' || event || '|' || message FROM campaign_logs"),
              "info|created|Campaign draft created");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_logs"), 1);
    // The audit entry carries the new id, so it has to be written after the campaign row exists.
    EXPECT_EQ(query_text("SELECT event_type || '|' || detail FROM audit_log WHERE event_type = 'campaign_created'"),
              "campaign_created|{\"campaignId\":" + std::to_string(created->id) + "}");
}

// Five entries give two recipients. Blanks and every leading @ are stripped, then names are
// compared without regard to case and the first spelling is kept. The entry "abc" is dropped
// without refusing the campaign.
TEST_F(CampaignCreation, UsernamesAreOneAccountWhateverTheirCase) {
    auto in = input("usernames");
    in.audience.usernames = {"Alice_1", "alice_1", "@@Alice_1", " bob_12345 ", "abc"};
    auto created = create_campaign(db(), in);
    ASSERT_TRUE(created) << created.error();
    EXPECT_THAT(recipients(created->id), ElementsAre(R"(Alice_1|username|{"name":"@Alice_1","username":"Alice_1"})",
                                                     R"(bob_12345|username|{"name":"@bob_12345","username":"bob_12345"})"));
}

// Recipients follow the order of group_ids, not of the table: 3 gives -1003, 2 belongs to the
// other account, 999 does not exist, and 1 gives -1001. Groups that cannot be used are passed over
// without an error.
TEST_F(CampaignCreation, GroupsOfTheCampaignsAccountOnly) {
    const auto other = test::insert_account(db(), "Other");
    exec("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type) VALUES (" +
         std::to_string(account_) + ", '-1001', 'Readers', 'supergroup'), (" + std::to_string(other) +
         ", '-1002', 'Theirs', 'supergroup'), (" + std::to_string(account_) + ", '-1003', 'Writers', 'group')");
    auto in = input("groups");
    in.audience.group_ids = {3, 2, 999, 1};
    auto created = create_campaign(db(), in);
    ASSERT_TRUE(created) << created.error();
    EXPECT_THAT(recipients(created->id),
                ElementsAre(R"(-1003|group|{"name":"Writers"})", R"(-1001|group|{"name":"Readers"})"));
    // For a group the chat id is stored in its own column as well as in the identifier, and the
    // two must agree.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_recipients WHERE telegram_chat_id = recipient_identifier"), 2);
}

// An empty selection means nobody, not everybody. Choosing b and a by id gives one recipient, as b
// has opted out.
TEST_F(CampaignCreation, LocalContactsByIdOrAll) {
    const auto a = contact("first_name, telegram_user_id", "'A', '1'");
    const auto b = contact("first_name, telegram_user_id, is_opted_out", "'B', '2', 1");
    contact("first_name, telegram_user_id", "'C', '3'");
    auto in = input("local_contacts");
    auto none = create_campaign(db(), in);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->total_recipients, 0);
    in.audience.contact_ids = {b, a};
    auto chosen = create_campaign(db(), in);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->total_recipients, 1);
    // The two ids are still set, and by themselves they gave one recipient. A total of two, A and
    // C, shows that include_all takes precedence over the list.
    in.audience.include_all = true;
    auto all = create_campaign(db(), in);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->total_recipients, 2);
}

// Unlike an empty list of ids, a saved audience that was not chosen is an error, and it is found
// before anything is stored.
TEST_F(CampaignCreation, SavedAudienceOfAnySize) {
    auto in = input("saved_audience");
    auto missing = create_campaign(db(), in);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kSavedAudienceRequired);
    EXPECT_EQ(campaign_rows(), 0);

    // More than SQLite's limit on bound parameters.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
         "INSERT INTO contacts (first_name, phone_number) SELECT 'P' || i, '+1' || i FROM n");
    // The rule matches all 40,000 contacts. Their phone numbers all differ, so none is merged as a
    // duplicate and the total must be exact; binding one parameter per contact would fail here.
    exec(R"(INSERT INTO saved_audiences (name, rules) VALUES ('Phones', '{"hasPhone":true}'))");
    in.audience.saved_audience_id = query_int("SELECT id FROM saved_audiences");
    auto created = create_campaign(db(), in);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->total_recipients, 40'000);
}

// Each case breaks one step inside the database, mostly with a trigger that aborts, and expects
// the error prefix of that step. The contact and the group inserted first are needed, because a
// recipient trigger fires only when there is a recipient to insert.
TEST_F(CampaignCreation, AFailureAtAnyStepOfTheWriteLeavesNoCampaign) {
    contact("first_name, telegram_user_id", "'A', '1'");
    exec("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type) VALUES (" +
         std::to_string(account_) + ", '-1001', 'Readers', 'group')");
    struct Case {
        const char* what;
        std::string audience_type;
        // SQL that the end of the loop must be able to undo: triggers are named t, the extra table
        // is named dangling, and renamed or dropped tables are recognised by how this text begins.
        std::string sabotage;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {"campaign row", "local_contacts",
         "CREATE TRIGGER t BEFORE INSERT ON campaigns BEGIN SELECT RAISE(ABORT, 'no campaigns'); END",
         "Unable to create campaign: "},
        {"contact recipient", "local_contacts",
         "CREATE TRIGGER t BEFORE INSERT ON campaign_recipients BEGIN SELECT RAISE(ABORT, 'no rows'); END",
         "Unable to add campaign contact: "},
        {"username recipient", "usernames",
         "CREATE TRIGGER t BEFORE INSERT ON campaign_recipients BEGIN SELECT RAISE(ABORT, 'no rows'); END",
         "Unable to add campaign username: "},
        {"group recipient", "groups",
         "CREATE TRIGGER t BEFORE INSERT ON campaign_recipients BEGIN SELECT RAISE(ABORT, 'no rows'); END",
         "Unable to add campaign group: "},
        {"counters", "local_contacts",
         "CREATE TRIGGER t BEFORE UPDATE ON campaigns BEGIN SELECT RAISE(ABORT, 'no counts'); END",
         "Unable to update campaign counts: "},
        {"log line", "local_contacts",
         "CREATE TRIGGER t BEFORE INSERT ON campaign_logs BEGIN SELECT RAISE(ABORT, 'no logs'); END",
         "Unable to write campaign log: "},
        // A deferred foreign key fails only at COMMIT.
        {"commit", "local_contacts",
         "CREATE TABLE dangling (campaign_id INTEGER REFERENCES campaigns(id) DEFERRABLE INITIALLY DEFERRED); "
         "CREATE TRIGGER t AFTER INSERT ON campaign_logs BEGIN INSERT INTO dangling VALUES (-1); END",
         "Unable to finish campaign audience: "},
        {"contact query", "local_contacts", "ALTER TABLE contacts RENAME TO people", "Unable to prepare campaign contacts: "},
        {"suppression list", "local_contacts", "DROP TABLE suppression_list", "Unable to check suppression list: "},
        {"group read", "groups", "ALTER TABLE telegram_groups RENAME TO chats_elsewhere", "Unable to load campaign group: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec(c.sabotage);
        auto in = input(c.audience_type);
        // All three kinds of selection are filled at once, so one input serves every case;
        // audience_type decides which of them is read.
        in.audience.include_all = true;
        in.audience.usernames = {"someone_1"};
        in.audience.group_ids = {1};
        auto created = create_campaign(db(), in);
        ASSERT_FALSE(created);
        EXPECT_THAT(created.error(), StartsWith(c.expected_prefix));
        // In the late cases, such as the log line or the commit, the campaign and its recipients
        // were already written when the failure came. These counts are zero only if the whole
        // write is one transaction that is rolled back.
        EXPECT_EQ(campaign_rows(), 0);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_recipients"), 0);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_logs"), 0);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'campaign_created'"), 0);
        // Undo the sabotage for the next case.
        exec("DROP TRIGGER IF EXISTS t; DROP TABLE IF EXISTS dangling");
        // Renaming back keeps the rows, so the contact and the group inserted before the loop are
        // there for the cases that follow.
        if (c.sabotage.starts_with("ALTER TABLE contacts")) exec("ALTER TABLE people RENAME TO contacts");
        if (c.sabotage.starts_with("ALTER TABLE telegram_groups")) exec("ALTER TABLE chats_elsewhere RENAME TO telegram_groups");
        // A dropped table has to be built anew, or every later case that checks suppression would
        // fail at that step instead of its own. The columns must keep matching what the recipient
        // queries read.
        if (c.sabotage.starts_with("DROP TABLE suppression_list")) {
            exec("CREATE TABLE suppression_list (id INTEGER PRIMARY KEY AUTOINCREMENT, contact_id INTEGER, "
                 "recipient_identifier TEXT NOT NULL COLLATE NOCASE, reason TEXT NOT NULL DEFAULT '', "
                 "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
        }
    }
}

// Another writer that keeps the lock past the busy time-out makes the transaction fail to begin.
TEST_F(CampaignCreation, ABusyStoreLeavesNoCampaign) {
    {
        auto other = db().connect();
        ASSERT_TRUE(other) << other.error();
        // Holds the write lock until the end of the block, so it has to stay alive while
        // create_campaign runs. The prefix expected below differs from that of a failed campaign
        // insert, which tells the two failures apart.
        auto held = db::write_transaction(*other);
        ASSERT_TRUE(held) << held.error();
        auto in = input("usernames");
        in.audience.usernames = {"someone_1"};
        auto created = create_campaign(db(), in);
        ASSERT_FALSE(created);
        EXPECT_THAT(created.error(), StartsWith("Unable to create campaign audience: "));
    }
    EXPECT_EQ(campaign_rows(), 0);
}

// The copy takes over the audience selection, not the recipient rows. The source was created with
// one contact, a second is added before duplicating, and the copy therefore has two recipients.
TEST_F(CampaignCreation, DuplicateResolvesTheAudienceAgain) {
    contact("first_name, telegram_user_id", "'A', '1'");
    auto in = input("local_contacts");
    in.audience.include_all = true;
    in.notes = "  inside  ";
    auto source = create_campaign(db(), in);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->notes, "inside");
    // Gives the source a status, a count and a start time that the copy must not inherit.
    exec("UPDATE campaigns SET status = 'running', sent_count = 1, started_at = CURRENT_TIMESTAMP");
    contact("first_name, telegram_user_id", "'B', '2'");
    auto copy = duplicate_campaign(db(), source->id);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->name, "Spring (copy)");
    EXPECT_EQ(copy->status, "draft");
    EXPECT_EQ(copy->total_recipients, 2);
    EXPECT_EQ(copy->sent_count, 0);
    EXPECT_FALSE(copy->started_at);
    EXPECT_EQ(copy->audience, source->audience);
    EXPECT_EQ(get_campaign(db(), source->id)->status, "running");

    auto missing = duplicate_campaign(db(), 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kCampaignNotFound);

    // A copy whose name outgrows the rule is refused and stores nothing.
    exec("UPDATE campaigns SET name = '" + std::string(115, 'n') + "' WHERE id = " + std::to_string(source->id));
    const auto before = campaign_rows();
    // A name of 115 bytes is valid by itself, but " (copy)" adds 7 and makes 122, over the limit
    // of 120. The longest name that can be duplicated has 113 bytes.
    auto too_long = duplicate_campaign(db(), source->id);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), kNameInvalid);
    EXPECT_EQ(campaign_rows(), before);
}

// Status decides: paused and scheduled campaigns are refused, completed and cancelled ones can go.
// An id that does not exist gets the same error as a refused status, so callers cannot tell the
// two apart from the answer.
TEST_F(CampaignCreation, DeleteOnlyWhatIsNotUnderWay) {
    const auto paused = test::insert_campaign(db(), account_, "paused");
    const auto scheduled = test::insert_campaign(db(), account_, "scheduled");
    const auto completed = test::insert_campaign(db(), account_, "completed");
    test::insert_recipient(db(), paused, "someone_1");
    test::insert_recipient(db(), completed, "someone_2");
    // With this log line and the export below, the completed campaign has a row in each table
    // checked after the deletion.
    ASSERT_TRUE(add_log(db(), completed, "info", "created", "x"));
    exec("INSERT INTO report_exports (campaign_id, format, file_path) VALUES (" + std::to_string(completed) +
         ", 'pdf', '/tmp/r.pdf')");
    for (auto id : {paused, scheduled, std::int64_t{999}}) {
        auto deleted = delete_campaign(db(), id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), kNotDeletable);
    }
    // A refused deletion must leave the recipients as well, not just the campaign row.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = " + std::to_string(paused)), 1);
    ASSERT_TRUE(delete_campaign(db(), completed));
    for (const char* table : {"campaign_recipients", "campaign_logs", "report_exports"}) {
        EXPECT_EQ(query_int(std::string("SELECT COUNT(*) FROM ") + table + " WHERE campaign_id = " +
                            std::to_string(completed)),
                  0)
            << table;
    }
    // The same campaign was refused above and still has its recipient; only the status has
    // changed, so the status alone makes it deletable.
    exec("UPDATE campaigns SET status = 'cancelled' WHERE id = " + std::to_string(paused));
    EXPECT_TRUE(delete_campaign(db(), paused));
}

}  // namespace
}  // namespace qp::campaigns
