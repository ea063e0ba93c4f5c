// The contact export on a real store: columns, quoting and the formula guard, the JSON form, the
// workbook, the snapshot under concurrent changes, and a failed export leaving the earlier file.
#include "contacts/export_contacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "contacts/contact_store.hpp"
#include "contacts/export_reading.hpp"
#include "contacts/tag_store.hpp"
#include "db/atomic_file.hpp"
#include "support/store_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exports contacts from the fixture's database into its directory and reads the written bytes
// back. A test adds contacts, calls run, and then checks the file with read or, for a workbook,
// with entry. The file name depends on the format alone, so a second run in the same format meets
// the file of the first, which the tests on refused exports use. Two hooks, one between batches
// and one in the file writing, let a test step into a running export.
class Export : public test::StoreTest {
protected:
    // Both hooks are set through free functions and would outlive the test. The batch hook also
    // captures the fixture, so a later export would call into an object that is gone.
    void TearDown() override {
        set_contact_batch_hook({});
        db::set_atomic_file_fault({});
    }
    std::int64_t add(const std::string& name, const std::string& phone = "", const std::string& notes = "",
                     const std::vector<std::int64_t>& tags = {}) {
        ContactInput input;
        input.display_name = name;
        input.first_name = name;
        input.phone_number = phone;
        input.notes = notes;
        input.tag_ids = tags;
        auto created = create_contact(db(), input);
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }
    std::string target(const std::string& name) const { return (dir.path() / name).string(); }
    // An empty selection leaves the choice of contacts to the query; a filled one names them by
    // id.
    Result<ExportSummary> run(const std::string& format, std::vector<std::string> fields,
                              std::vector<std::int64_t> selected = {}, ContactQuery query = {},
                              const ExportProgress& progress = {}) {
        ExportContactsRequest request{target("out." + format), format, std::move(fields), std::move(selected),
                                      std::move(query)};
        return export_contacts(db(), request, progress);
    }
    // Binary mode keeps line ends as written, so the comparisons are byte for byte. A file that
    // cannot be opened reads as empty text.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One entry of a zip archive as text.
    static std::string entry(const std::string& archive_path, const char* name) {
        int error = 0;
        zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
        // A missing archive or entry gives empty text, so the caller's HasSubstr check fails with
        // a message instead of the test crashing.
        if (archive == nullptr) return {};
        std::string text;
        if (zip_file_t* file = zip_fopen(archive, name, 0)) {
            char buffer[4096];
            // Signed because zip_fread returns -1 on an error; the loop ends on that as well as on
            // 0 at the end of the entry.
            zip_int64_t n;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
            zip_fclose(file);
        }
        zip_close(archive);
        return text;
    }
};

// A key is compared with the last column kept, not with the last one asked for: in "tags, bogus,
// tags" the unknown key goes first, and the second "tags" then repeats the first. A repeat further
// apart stays. Keys are matched by exact case, and "id" is not an exportable column.
TEST(ExportColumns, unknown_keys_go_and_only_a_repeat_of_the_previous_field) {
    EXPECT_THAT(export_columns({"email", "first_name", "email"}), ElementsAre("email", "first_name", "email"));
    EXPECT_THAT(export_columns({"first_name", "first_name"}), ElementsAre("first_name"));
    EXPECT_THAT(export_columns({"tags", "bogus", "tags"}), ElementsAre("tags"));
    EXPECT_TRUE(export_columns({"id", "FIRST_NAME"}).empty());
}

TEST_F(Export, delimited_files_guard_quote_and_order_columns) {
    const auto alpha = create_tag(db(), "alpha", "#112233").value().id;
    const auto beta = create_tag(db(), "Beta", "#112233").value().id;
    add("Ann", "+60123456789", "said \"hi\", left", {beta, alpha});
    // The phone begins with a plus, which a spreadsheet could read as a formula, so an apostrophe
    // is put before it. The notes are quoted with their inner quotes doubled, and the tags are
    // quoted for the comma that joins them, in name order although they were given the other way
    // round.
    const auto csv = run("csv", {"email", "first_name", "email", "phone_number", "notes", "tags"});
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(read(target("out.csv")),
              "email,first_name,email,phone_number,notes,tags\n"
              ",Ann,,'+60123456789,\"said \"\"hi\"\", left\",\"alpha, Beta\"\n");
    // With a tab as separator the comma in the tags needs no quoting. The notes are still quoted
    // because they contain quotes.
    const auto txt = run("txt", {"notes", "tags"});
    ASSERT_TRUE(txt) << txt.error();
    EXPECT_EQ(read(target("out.txt")), "notes\ttags\n\"said \"\"hi\"\", left\"\talpha, Beta\n");
}

// Without the quotes a row with one empty value would be a blank line, which a reader can take for
// no row at all.
TEST_F(Export, a_lone_empty_column_is_written_as_two_quotes) {
    add("Ann");
    ASSERT_TRUE(run("csv", {"email"}));
    EXPECT_EQ(read(target("out.csv")), "email\n\"\"\n");
}

TEST_F(Export, json_equals_the_whole_array_dumped_with_two_blanks) {
    add("Ann", "+60123456789", "=SUM(A1)");
    add("Bob");
    // The repeated "notes" leaves one key in each object, since an object holds a key once. The
    // formula guard is not applied here: the leading "=" and "+" arrive unchanged.
    const auto summary = run("json", {"notes", "first_name", "notes", "phone_number"});
    ASSERT_TRUE(summary) << summary.error();
    nlohmann::json expected = nlohmann::json::array();
    // Bob comes first because the default order is newest first, with equal dates settled by the
    // higher id.
    expected.push_back(nlohmann::json{{"first_name", "Bob"}, {"notes", ""}, {"phone_number", ""}});
    expected.push_back(nlohmann::json{{"first_name", "Ann"}, {"notes", "=SUM(A1)"}, {"phone_number", "+60123456789"}});
    EXPECT_EQ(read(target("out.json")), expected.dump(2));
    EXPECT_EQ(summary->exported, 2u);

    // A search that finds nobody is still a successful export, and the file holds an empty array.
    ContactQuery none;
    none.search = "nobody";
    ASSERT_TRUE(run("json", {"notes"}, {}, none));
    EXPECT_EQ(read(target("out.json")), "[]");
}

TEST_F(Export, workbook_has_one_contacts_sheet_of_text_cells) {
    add("Ann", "+60123456789", "-1");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    // One contact makes one batch, so the progress is reported exactly once, as 1 of 1.
    const auto summary = run("xlsx", {"first_name", "notes"}, {}, {},
                             [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_THAT(entry(target("out.xlsx"), "xl/workbook.xml"), HasSubstr("name=\"Contacts\""));
    const auto sheet = entry(target("out.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_THAT(sheet, HasSubstr("<t>first_name</t>"));
    // The value sits in a text element of the sheet, so "-1" stays text and needs no apostrophe in
    // front.
    EXPECT_THAT(sheet, HasSubstr("<t>-1</t>"));
    EXPECT_THAT(sheet, HasSubstr("<cols>"));
    EXPECT_THAT(progress, ElementsAre(std::make_pair(std::uint64_t{1}, std::uint64_t{1})));
}

TEST_F(Export, requests_are_checked_in_order) {
    // Path, format and fields are all wrong at first. Correcting them one at a time brings out the
    // next error, which fixes the order of the checks: "CSV" is refused for its capitals, and "id"
    // leaves no column to write.
    ExportContactsRequest request{"   ", "CSV", {"id"}, {}, {}};
    EXPECT_EQ(export_contacts(db(), request).error(), kExportPathInvalid);
    request.path = std::string(4097, 'a');
    EXPECT_EQ(export_contacts(db(), request).error(), kExportPathInvalid);
    request.path = target("x.csv");
    EXPECT_EQ(export_contacts(db(), request).error(), kExportFormatInvalid);
    request.format = "csv";
    EXPECT_EQ(export_contacts(db(), request).error(), kExportFieldsRequired);
    EXPECT_FALSE(std::filesystem::exists(target("x.csv")));
}

TEST_F(Export, selection_keeps_its_order_and_an_unknown_id_leaves_the_file_alone) {
    const auto first = add("Ann");
    const auto second = add("Bob");
    // Unlike adjacent repeated columns, a contact selected twice is written twice, in the order of
    // the selection.
    ASSERT_TRUE(run("csv", {"first_name"}, {second, first, second}));
    EXPECT_EQ(read(target("out.csv")), "first_name\nBob\nAnn\nBob\n");

    // The first id is valid and the second is not. The file of the earlier run must survive whole,
    // so nothing may replace it before the full selection has been read.
    const auto refused = run("csv", {"first_name"}, {first, 999});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "CONTACT_NOT_FOUND");
    EXPECT_EQ(read(target("out.csv")), "first_name\nBob\nAnn\nBob\n");
}

TEST_F(Export, a_failed_write_keeps_the_earlier_file) {
    add("Ann");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // export starts.
    std::ofstream(target("out.csv")) << "earlier";
    // The injected message stays inside: the caller gets the export's own write error, and no
    // audit entry is made for a file that was not written.
    db::set_atomic_file_fault([](const std::filesystem::path&) -> Status { return fail("disk full"); });
    EXPECT_EQ(run("csv", {"first_name"}).error(), kExportWriteFailed);
    EXPECT_EQ(read(target("out.csv")), "earlier");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'contacts_exported'"), 0);
}

TEST_F(Export, changes_between_batches_do_not_reach_the_file) {
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
         "INSERT INTO contacts (display_name, first_name) SELECT 'C' || i, 'C' || i FROM n");
    // Another connection adds and deletes contacts while the export is between batches.
    set_contact_batch_hook([this](std::size_t read) {
        // The hook receives the running count of contacts read and acts at 100 only. The batches
        // must keep a boundary there; otherwise the changes never happen and the test passes
        // without trying anything.
        if (read != 100) return;
        auto other = db().connect();
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec("INSERT INTO contacts (display_name, first_name) VALUES ('Late', 'Late')"));
        // Removes C0 to C49, which have been read already. Paging by offset over live data would
        // now skip 50 unread contacts, and "Late" would turn up at the end; the export has to show
        // neither.
        ASSERT_TRUE(other->exec("DELETE FROM contacts WHERE id IN (SELECT id FROM contacts ORDER BY id LIMIT 50)"));
    });
    // The contacts come from one INSERT and share their date, so ascending order falls back on the
    // ids and gives C0 to C249.
    ContactQuery oldest_first;
    oldest_first.sort_direction = "asc";
    std::vector<std::uint64_t> totals;
    const auto summary = run("csv", {"first_name"}, {}, oldest_first,
                             [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); });
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->exported, 250u);
    std::string expected = "first_name\n";
    for (int i = 0; i < 250; ++i) expected += "C" + std::to_string(i) + "\n";
    EXPECT_EQ(read(target("out.csv")), expected);
    EXPECT_EQ(totals.back(), 250u);
    EXPECT_EQ(query_text("SELECT detail FROM audit_log WHERE event_type = 'contacts_exported'"),
              R"({"count":250,"format":"csv"})");
}

TEST_F(Export, a_query_exports_every_match_whatever_its_page) {
    const auto vip = create_tag(db(), "vip", "#112233").value().id;
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
         "INSERT INTO contacts (display_name) SELECT 'V' || i FROM n");
    // Links the contacts present at this moment. "Other" is added afterwards and stays without the
    // tag, so the filter has someone to leave out.
    exec("INSERT INTO contact_tags (contact_id, tag_id) SELECT id, " + std::to_string(vip) + " FROM contacts");
    add("Other");
    ContactQuery query;
    query.tag_id = vip;
    // Page 3 of ten would be 10 contacts. The export keeps the query's filter but not its paging,
    // so 130 are expected: not 10, and not the 131 in the table.
    query.page = 3;
    query.page_size = 10;
    const auto summary = run("csv", {"first_name"}, {}, query);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->exported, 130u);
}

}  // namespace
}  // namespace qp::contacts
