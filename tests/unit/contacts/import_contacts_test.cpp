// The import preview and the import on a real store: mappings, the four duplicate strategies, the
// history row, progress, and all-or-nothing on a failure.
#include "contacts/import_contacts.hpp"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "contacts/contact_store.hpp"
#include "contacts/tag_store.hpp"
#include "support/store_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Tests share one fixture: add() and tag() seed the store behind db(), run() writes a CSV and
// imports it into that same store, and tag_names() or the base fixture's SQL queries read the
// outcome back. Nothing is cleared between two calls in one test, so a second import meets the
// rows of the first, which some tests rely on.
class Import : public test::StoreTest {
protected:
    std::string write(const std::string& name, const std::string& bytes) const {
        const auto path = dir.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned. Binary mode keeps line endings as given, and a second
        // write under the same name replaces the first.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    Result<ImportSummary> run(const std::string& csv, const std::string& strategy,
                              const std::vector<std::int64_t>& tags = {}, const ImportProgress& progress = {}) {
        ImportContactsRequest request;
        // The name is fixed, so a second run in one test overwrites the first file, and the
        // history row is expected to show contacts.csv.
        request.path = write("contacts.csv", csv);
        // One mapping list serves every CSV here, although many files have only Name and Phone. A
        // mapping whose header is absent from the file must therefore be harmless, or those
        // imports would fail.
        request.mappings = {{"Name", "display_name"}, {"Phone", "phone_number"}, {"Email", "email"},
                            {"Consent", "consent_status"}, {"Region", "custom:Region"}};
        request.duplicate_strategy = strategy;
        request.tag_ids = tags;
        return import_contacts(db(), request, {}, progress);
    }
    std::int64_t add(const std::string& name, const std::string& phone, const std::string& email,
                     const std::vector<std::int64_t>& tags = {}, const std::string& consent = "unknown") {
        ContactInput input;
        input.display_name = name;
        input.phone_number = phone;
        input.email = email;
        input.tag_ids = tags;
        input.consent_status = consent;
        auto created = create_contact(db(), input);
        // ASSERT macros cannot be used in a function that returns a value, so a failed creation is
        // recorded here and the helper returns 0. The error text is evaluated only when the check
        // fails.
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }
    std::int64_t tag(const std::string& name) {
        auto created = create_tag(db(), name, "#112233");
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }
    // Names come back in the order get_contact lists the tags. The merge test depends on that
    // order: it expects new before old, although old was created first.
    std::vector<std::string> tag_names(std::int64_t contact_id) {
        std::vector<std::string> names;
        const auto contact = get_contact(db(), contact_id);
        EXPECT_TRUE(contact) << contact.error();
        if (!contact) return names;
        for (const auto& t : contact->tags) names.push_back(t.name);
        return names;
    }
};

// Differences in case, hyphens, underscores and spaces do not matter: E-mail, E-Mail Address and
// email_address all reach email. Folding stops at accents, so Émail is ignored, and Tel is not
// taken as a synonym for a phone number.
TEST(ImportMapping, header_synonyms_ignore_punctuation_and_case) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"First Name", "first_name"},   {"Surname", "last_name"},         {"Mobile Number", "phone_number"},
        {"E-mail", "email"},            {"E-Mail Address", "email"},      {"email_address", "email"},
        {"Telegram ID", "telegram_user_id"}, {"Consent", "consent_status"}, {"Dial Code", "country_code"},
        {"Organisation", "company"},    {"Full Name", "display_name"},     {"@Handle", "telegram_username"},
        {"Tel", "ignore"},              {"Tags", "ignore"},                {"Émail", "ignore"},
    };
    for (const auto& [header, target] : cases) EXPECT_EQ(suggested_mapping(header), target) << header;
}

// A cell is trimmed, compared without regard to case and matched as a whole: " Yes " is consent,
// but Y alone is not. Whatever is not recognised, the empty cell included, becomes unknown rather
// than a yes or a no.
TEST(ImportMapping, consent_cells_convert) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Yes ", "consented"}, {"Opt-In", "consented"}, {"opted in", "consented"}, {"TRUE", "consented"},
        {"Opted-Out", "opted_out"}, {"opted out", "opted_out"}, {"Unsubscribe", "opted_out"}, {"no", "opted_out"},
        {"Y", "unknown"}, {"", "unknown"}, {"maybe", "unknown"},
    };
    for (const auto& [cell, consent] : cases) EXPECT_EQ(converted_consent(cell), consent) << cell;
}

TEST(ImportMapping, later_column_wins_and_custom_fields_are_named_by_the_target) {
    const std::vector<std::string> headers = {"Name", "Other", "Region", "Blank", "Short"};
    const ImportMappings mappings = {{"Name", "display_name"}, {"Other", "display_name"}, {"Region", "custom:Region"},
                                     {"Blank", "custom:"}, {"Short", "notes"}, {"name", "company"}};
    // Four cells stand against five headers, so the column Short has no cell. Consent has no
    // mapped column either and falls back to unknown.
    const auto input = mapped_contact(headers, {"Ann", "", "North", "x"}, mappings, {7});
    // The later column feeds the display name even though it is empty; the short row leaves notes empty.
    EXPECT_EQ(input.display_name, "");
    // The last mapping is for "name", which differs from the header only in case. It must not
    // match, or the company would be Ann.
    EXPECT_EQ(input.company, "");
    EXPECT_EQ(input.custom_fields.at("Region"), "North");
    // With nothing after the colon in "custom:", the field is stored under an empty key. The
    // header Blank is not used in its place.
    EXPECT_EQ(input.custom_fields.at(""), "x");
    EXPECT_EQ(input.consent_status, "unknown");
    EXPECT_THAT(input.tag_ids, ElementsAre(7));
}

TEST_F(Import, preview_shows_fifty_rows_with_their_codes) {
    std::string csv = "First Name,Surname,Mobile Number,E-mail,Telegram ID,Consent,Tel\n";
    for (int i = 0; i < 120; ++i) csv += "Ann" + std::to_string(i) + ",Lee,+60123456789,a@b.co,1,yes,x\n";
    // Only the first occurrence is replaced, so the first data row alone gets the short phone 12
    // and the other 119 stay valid.
    csv.replace(csv.find("+60123456789"), 12, "12");
    const auto preview = preview_import(write("c.CSV", csv));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->file_name, "c.CSV");
    EXPECT_EQ(preview->total_rows, 120);
    ASSERT_EQ(preview->rows.size(), 50u);
    // Row numbers count the header as row 1, so the first data row is 2 and the fiftieth is 51.
    // The total still covers all 120 rows, not just those shown.
    EXPECT_EQ(preview->rows.front().row_number, 2);
    EXPECT_EQ(preview->rows.back().row_number, 51);
    EXPECT_THAT(preview->rows[0].issue_codes, ElementsAre("invalid_phone"));
    EXPECT_THAT(preview->rows[1].issue_codes, IsEmpty());
    const auto json = to_json(*preview);
    EXPECT_EQ(json["suggestedMappings"]["Tel"], "ignore");
    EXPECT_EQ(json["suggestedMappings"]["Telegram ID"], "telegram_user_id");
    EXPECT_EQ(json.begin().key(), "fileName");
}

// Both fields are wrong in the first request, so the error returned shows which check runs first.
// Strategy names are case-sensitive: "Skip" is refused while "skip" passes on to the path check.
TEST_F(Import, strategy_is_checked_before_the_path) {
    ImportContactsRequest request;
    request.path = "/nonexistent/file.csv";
    request.duplicate_strategy = "Skip";
    EXPECT_EQ(import_contacts(db(), request).error(), kImportDuplicateStrategyInvalid);
    request.duplicate_strategy = "skip";
    EXPECT_EQ(import_contacts(db(), request).error(), kImportFileNotFound);
    request.path = "   ";
    EXPECT_EQ(import_contacts(db(), request).error(), kImportFileNotFound);
    // A directory counts as not found here, whereas parse_import_file answers a folder named like
    // a CSV with the size error.
    request.path = dir.path().string();
    EXPECT_EQ(import_contacts(db(), request).error(), kImportFileNotFound);
}

TEST_F(Import, skip_keeps_the_first_of_two_rows_and_records_history_and_progress) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const auto summary = run("Name,Phone\nAnn,+60123456789\nAnn again,+60123456789\n", "skip", {},
                             [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(summary) << summary.error();
    // The comparison is on the dumped text, so the order of the keys is fixed along with the
    // counts. The audit row below must hold the same text.
    EXPECT_EQ(to_json(*summary).dump(), R"({"totalRows":2,"imported":1,"updated":0,"skipped":1,"failed":0})");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE source = 'import'"), 1);
    EXPECT_EQ(query_text("SELECT file_name || ':' || total_rows || ':' || imported_count || ':' || skipped_count "
                         "FROM contact_import_history"),
              "contacts.csv:2:1:1");
    EXPECT_EQ(query_text("SELECT detail FROM audit_log WHERE event_type = 'contacts_imported'"),
              R"({"totalRows":2,"imported":1,"updated":0,"skipped":1,"failed":0})");
    // Progress counts rows dealt with, not rows stored: the skipped second row still moves it from
    // 1 to 2 of 2.
    EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
    EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{2}, std::uint64_t{2}));
}

TEST_F(Import, merge_fills_gaps_adds_tags_and_never_clears_an_opt_out) {
    const auto old_tag = tag("old");
    const auto new_tag = tag("new");
    const auto id = add("Manual", "+60123456789", "keep@x.com", {old_tag}, "opted_out");
    // add() has no parameter for custom fields, so the existing Region is put in by SQL.
    exec("UPDATE contacts SET custom_fields = '{\"Region\":\"South\"}' WHERE id = " + std::to_string(id));
    // The row leaves Email and Region empty and says yes to consent. Merging must keep the stored
    // value for an empty cell and take the new one for a filled cell.
    const auto summary = run("Name,Phone,Email,Consent,Region\nMerged,+60123456789,,yes,\n", "merge", {new_tag});
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->updated, 1u);
    const auto contact = get_contact(db(), id).value();
    EXPECT_EQ(contact.display_name, "Merged");
    EXPECT_EQ(contact.email, "keep@x.com");
    EXPECT_EQ(contact.source, "manual");
    EXPECT_EQ(contact.consent_status, "consented");
    // The consent status and the opt-out flag are separate: the yes moves the status to consented,
    // while the flag set by the earlier opt-out stays.
    EXPECT_TRUE(contact.is_opted_out);
    EXPECT_EQ(contact.custom_fields.at("Region"), "South");
    EXPECT_THAT(tag_names(id), ElementsAre("new", "old"));
}

TEST_F(Import, replace_overwrites_everything_and_sets_exactly_the_tags) {
    const auto old_tag = tag("old");
    const auto id = add("Manual", "+60123456789", "gone@x.com", {old_tag}, "opted_out");
    // Empty cells clear the stored values here, unlike in a merge. No tag ids are passed either,
    // so the contact ends with none instead of keeping old.
    const auto summary = run("Name,Phone,Email,Consent\nReplaced,+60123456789,,\n", "replace");
    ASSERT_TRUE(summary) << summary.error();
    const auto contact = get_contact(db(), id).value();
    EXPECT_EQ(contact.display_name, "Replaced");
    EXPECT_FALSE(contact.email.has_value());
    EXPECT_EQ(contact.source, "import");
    EXPECT_EQ(contact.consent_status, "unknown");
    EXPECT_FALSE(contact.is_opted_out);
    EXPECT_THAT(tag_names(id), IsEmpty());
}

TEST_F(Import, import_anyway_adds_beside_the_duplicate_and_failed_rows_are_counted) {
    add("Manual", "+60123456789", "");
    // The row holding just a comma is blank and leaves the table before counting, so the total is
    // 3: Twin and Region only are imported and ",12" fails.
    const auto summary = run("Name,Phone\nTwin,+60123456789\n,\n,12\nRegion only,\n", "import_anyway");
    ASSERT_TRUE(summary) << summary.error();
    // ",12" gives an invalid phone; "Region only" is fine (a display name suffices).
    EXPECT_EQ(to_json(*summary).dump(), R"({"totalRows":3,"imported":2,"updated":0,"skipped":0,"failed":1})");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE phone_number = '+60123456789'"), 2);
    EXPECT_EQ(query_int("SELECT failed_count FROM contact_import_history"), 1);
}

// Two kinds of failure differ: a row with an invalid phone is counted and the import goes on, but
// an error from storing a row ends the whole import.
TEST_F(Import, a_failure_on_any_row_stores_nothing_of_the_file) {
    // An unknown tag fails at the first stored row.
    const auto unknown = run("Name,Phone\nAnn,+60123456789\n", "skip", {999});
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error(), StartsWith("TAG_ASSIGN_FAILED:"));
    // A database failure on the last row rolls back the rows before it and writes no history.
    exec("CREATE TRIGGER refuse_last BEFORE INSERT ON contacts WHEN NEW.display_name = 'Last' "
         "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    const auto failed = run("Name,Phone\nAnn,+60111111111\nBob,+60222222222\nLast,+60333333333\n", "skip");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("CONTACT_SAVE_FAILED:"));
    // The count covers both attempts, since the Ann of the first import would still be here if the
    // unknown tag had left her behind.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_import_history"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'contacts_imported'"), 0);
}

TEST_F(Import, rows_of_one_file_find_each_other_as_duplicates) {
    // The second row has no phone, so only the email can match, and it must do so regardless of
    // case. It updates the contact stored one row earlier, which takes the name Ann 2.
    const auto summary = run("Name,Phone,Email\nAnn,+60111111111,ann@x.com\nAnn 2,,ANN@X.COM\n", "merge");
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->imported, 1u);
    EXPECT_EQ(summary->updated, 1u);
    EXPECT_EQ(query_text("SELECT display_name FROM contacts"), "Ann 2");
}

// A file one row longer than a batch, with the given name and phone in that last row: the rows before it
// are distinct contacts, the first of them with the phone +60100000000.
std::string rows_past_one_batch(const std::string& last_name, const std::string& last_phone) {
    std::string csv = "Name,Phone\n";
    for (std::size_t i = 0; i < kImportBatchRows; ++i) {
        // Padding to eight digits gives phones of equal length that differ for each row: row 5
        // becomes +60100000005.
        csv += fmt::format("Row {},+601{:08}\n", i, i);
    }
    return csv + last_name + "," + last_phone + "\n";
}

TEST_F(Import, rows_in_later_batches_meet_the_rows_and_transaction_of_earlier_ones) {
    std::vector<std::uint64_t> progress;
    // The twin is alone in the second batch and its match was stored in the first, so the
    // duplicate lookup has to see rows written by an earlier batch.
    const auto skipped = run(rows_past_one_batch("Twin of the first", "+60100000000"), "skip", {},
                             [&](std::uint64_t done, std::uint64_t) { progress.push_back(done); });
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->imported, kImportBatchRows);
    EXPECT_EQ(skipped->skipped, 1u);
    EXPECT_EQ(progress.back(), kImportBatchRows + 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE display_name = 'Twin of the first'"), 0);

    // The store still holds the first run's contacts, so the whole first batch is now skipped as
    // duplicates. The bad phone in the second batch counts as failed without failing the import.
    const auto failed_row = run(rows_past_one_batch("Bad phone", "12"), "skip");
    ASSERT_TRUE(failed_row) << failed_row.error();
    EXPECT_EQ(failed_row->failed, 1u);
    EXPECT_EQ(failed_row->skipped, kImportBatchRows);
}

TEST_F(Import, a_big_import_leaves_no_page_cache_of_its_own_behind) {
    // The import's connection has its page cache full of the file's rows when it ends; kept open for the
    // next operation, it would hold those megabytes for the rest of the run.
    std::string csv = "Name,Phone,Email\n";
    for (int i = 0; i < 10'000; ++i) csv += fmt::format("Imported person {0},+60123{0:05},person{0}@example.com\n", i);
    // Memory SQLite takes to serve this query is already part of the reading below, so it is not
    // charged to the import.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
    const auto before = sqlite3_memory_used();
    const auto imported = run(csv, "skip");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->imported, 10'000u);
    // The counter covers SQLite allocations of the whole process and is signed, so a drop below
    // the starting value also passes.
    EXPECT_LT(sqlite3_memory_used() - before, 1'000'000) << "bytes SQLite still holds after the import";
}

TEST_F(Import, a_failure_in_a_later_batch_undoes_the_earlier_batches) {
    exec("CREATE TRIGGER refuse_last BEFORE INSERT ON contacts WHEN NEW.display_name = 'Last' "
         "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    // The phone lies outside the generated range. Were it a duplicate, the row would be skipped,
    // the trigger would not fire and the import would succeed.
    const auto failed = run(rows_past_one_batch("Last", "+60999999999"), "skip");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("CONTACT_SAVE_FAILED:"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_import_history"), 0);
}

}  // namespace
}  // namespace qp::contacts
