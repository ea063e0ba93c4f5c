// The username list check on real files written in a temporary directory. Workbooks go through the
// decoding child, which is this test executable (see main.cpp).
#include "username_validation/validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qp::username_validation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::filesystem::path kFixtures = std::filesystem::path(QP_SOURCE_DIR) / "tests/unit/username_validation/fixtures";

// "row:original>username:detail"; the detail implies the status.
std::vector<std::string> rendered(const UsernameValidationReport& report) {
    std::vector<std::string> out;
    for (const auto& item : report.items) {
        const bool valid = item.detail_code() == "format_valid";
        EXPECT_EQ(item.status(), valid ? "valid" : "invalid") << item.original;
        out.push_back(std::to_string(item.row_number) + ":" + std::string(item.original) + ">" + std::string(item.username()) + ":" +
                      std::string(item.detail_code()));
    }
    return out;
}

std::string lines(const std::vector<std::string>& values, const char* end = "\n") {
    std::string text;
    for (const auto& value : values) text += value + end;
    return text;
}

class UsernameFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    test::TempDir dir_{"usernames"};
};

TEST_F(UsernameFiles, text_and_csv_rows_become_items_by_the_rules) {
    struct Case {
        const char* label;
        std::string name;
        std::string bytes;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"extension in capitals; values cut at the first tab, comma or semicolon", "list.TXT",
         "alice_01,extra;more\nbob_the_1\t,x\ncarol_1;d,e\n",
         {"1:alice_01>alice_01:format_valid", "2:bob_the_1>bob_the_1:format_valid", "3:carol_1>carol_1:format_valid"}},
        {"headings are skipped wherever they stand; \"user name\" is no heading", "headings.txt",
         [] {
             std::vector<std::string> rows(50, "");
             rows[0] = "Username";
             rows[1] = "first_name";
             rows[49] = "Username";
             rows.push_back("Telegram Username");
             rows.push_back("telegram-usernames");
             rows.push_back("USERNAMES");
             rows.push_back("user name");
             return lines(rows);
         }(),
         {"2:first_name>first_name:format_valid", "54:user name>user name:invalid_format"}},
        {"the six link forms in any case, with @, a trailing slash, a query or a fragment", "links.txt",
         lines({"HTTPS://T.ME/Name_one", "http://t.me/@Name_two/", "https://Telegram.me/name_three?start=1",
                "HTTP://TELEGRAM.ME/name_four#top", "T.me/@@Name_five/", "telegram.ME/name_six?x#y", "  @name_seven  "}),
         {"1:HTTPS://T.ME/Name_one>Name_one:format_valid", "2:http://t.me/@Name_two/>Name_two:format_valid",
          "3:https://Telegram.me/name_three?start=1>name_three:format_valid",
          "4:HTTP://TELEGRAM.ME/name_four#top>name_four:format_valid", "5:T.me/@@Name_five/>Name_five:format_valid",
          "6:telegram.ME/name_six?x#y>name_six:format_valid", "7:@name_seven>name_seven:format_valid"}},
        {"only valid names can be duplicates, compared without case; the first stays valid", "dups.txt",
         lines({"Username", "@alice", "ab", "ab", "ALICE", "https://t.me/Alice"}),
         {"2:@alice>alice:format_valid", "3:ab>ab:invalid_format", "4:ab>ab:invalid_format", "5:ALICE>ALICE:duplicate",
          "6:https://t.me/Alice>Alice:duplicate"}},
        {"the format rule", "format.txt",
         lines({"1alice", "abc", std::string(33, 'a'), std::string(32, 'b'), "ali.ce", "alice_", "a____", "ali ce", "\xC3\xA9lodie"}),
         {"1:1alice>1alice:invalid_format", "2:abc>abc:invalid_format",
          "3:" + std::string(33, 'a') + ">" + std::string(33, 'a') + ":invalid_format",
          "4:" + std::string(32, 'b') + ">" + std::string(32, 'b') + ":format_valid", "5:ali.ce>ali.ce:invalid_format",
          "6:alice_>alice_:format_valid", "7:a____>a____:format_valid", "8:ali ce>ali ce:invalid_format",
          "9:\xC3\xA9lodie>\xC3\xA9lodie:invalid_format"}},
        {"CRLF line ends, blank lines counted, Unicode blanks trimmed", "crlf.txt",
         "\r\nalice_01\r\n\xC2\xA0 bob_the_1\xE3\x80\x80\r\n",
         {"2:alice_01>alice_01:format_valid", "3:bob_the_1>bob_the_1:format_valid"}},
        {"a byte order mark before the heading of a text file", "bom.txt", "\xEF\xBB\xBFUsername\nalice_01\n",
         {"2:alice_01>alice_01:format_valid"}},
        {"only blank lines and a heading: an empty report", "blank.txt", "\n  \n\t\nUsername\n\n", {}},
        {"CSV: the first field; quotes keep commas and double quotes; blank lines are no records", "list.csv",
         "\xEF\xBB\xBFUsername,other\nalice_01,x,y\n\n\"ali,ce\",z\r\n\"bob\"\"s\"\r\"carol_1\"\n, second\n  dave_1  ,\n\"multi\nline\",x\n",
         {"2:alice_01>alice_01:format_valid", "3:ali,ce>ali,ce:invalid_format", "4:bob\"s>bob\"s:invalid_format",
          "5:carol_1>carol_1:format_valid", "7:dave_1>dave_1:format_valid", "8:multi\nline>multi\nline:invalid_format"}},
    };
    for (const auto& c : cases) {
        auto report = validate_file(write(c.name, c.bytes));
        ASSERT_TRUE(report) << c.label << ": " << report.error();
        EXPECT_THAT(rendered(*report), ElementsAreArray(c.items)) << c.label;
        EXPECT_EQ(report->file_name, c.name) << c.label;
        EXPECT_FALSE(report->truncated) << c.label;
    }
}

TEST_F(UsernameFiles, figures_count_items_by_their_outcome) {
    auto report = validate_file(write("figures.txt", lines({"Username", "alice_01", "ALICE_01", "x", "", "bob_the_1"})));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->checked, 4);
    EXPECT_EQ(report->valid, 2);
    EXPECT_EQ(report->invalid, 2);
    EXPECT_EQ(report->duplicates, 1);
    EXPECT_EQ(to_json(*report).dump(),
              R"({"fileName":"figures.txt","checked":4,"valid":2,"invalid":2,"duplicates":1,"truncated":false,"items":[)"
              R"({"rowNumber":2,"original":"alice_01","username":"alice_01","status":"valid","detailCode":"format_valid"},)"
              R"({"rowNumber":3,"original":"ALICE_01","username":"ALICE_01","status":"invalid","detailCode":"duplicate"},)"
              R"({"rowNumber":4,"original":"x","username":"x","status":"invalid","detailCode":"invalid_format"},)"
              R"({"rowNumber":6,"original":"bob_the_1","username":"bob_the_1","status":"valid","detailCode":"format_valid"}]})");
}

TEST_F(UsernameFiles, failures_come_in_the_order_of_the_checks) {
    const std::string limit_sized = "alice_01\n" + std::string(kMaxFileBytes - 9, ' ');
    ASSERT_EQ(limit_sized.size(), kMaxFileBytes);
    struct Case {
        const char* label;
        std::string path;
        std::string expected;  // an error, or "" for a report
    };
    const std::vector<Case> cases = {
        {"missing file", path("absent.txt"), "Unable to inspect username file: No such file or directory"},
        {"exactly 20 MiB", write("limit.txt", limit_sized), ""},
        {"one byte more, even with an unsupported extension", write("big.tsv", limit_sized + " "), "USERNAME_FILE_TOO_LARGE"},
        {"tsv", write("list.tsv", "alice_01\n"), "USERNAME_FILE_TYPE_UNSUPPORTED"},
        {"no extension", write("list", "alice_01\n"), "USERNAME_FILE_TYPE_UNSUPPORTED"},
        {"ods", write("list.ods", "PK"), "USERNAME_FILE_TYPE_UNSUPPORTED"},
        {"invalid UTF-8 in a text file", write("bad.txt", "alice_01\n\xFF\xFE\n"), "Unable to read username file: "},
        {"invalid UTF-8 in a CSV record", write("bad.csv", "alice_01\nok,\xC3\n"), "Unable to read username CSV: record 2"},
        {"a workbook that is none", write("broken.xlsx", "not a zip"), "Unable to open username workbook: "},
        {"an XLS that is none", write("broken.xls", "not BIFF either"), "Unable to open username workbook: "},
    };
    for (const auto& c : cases) {
        auto report = validate_file(c.path);
        if (c.expected.empty()) {
            EXPECT_TRUE(report) << c.label << ": " << report.error();
        } else {
            ASSERT_FALSE(report) << c.label;
            EXPECT_THAT(report.error(), StartsWith(c.expected)) << c.label;
        }
    }
}

TEST_F(UsernameFiles, at_most_100000_rows_are_examined) {
    for (const std::size_t count : {kMaxExaminedRows, kMaxExaminedRows + 1}) {
        std::string text;
        text.reserve(count * 12);
        for (std::size_t i = 1; i < count; ++i) text += "user_" + std::to_string(i) + "\n";
        text += "last_one\n";
        for (const char* extension : {".txt", ".csv"}) {
            auto report = validate_file(write("rows" + std::to_string(count) + extension, text));
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(report->truncated, count > kMaxExaminedRows) << count << extension;
            EXPECT_EQ(report->checked, static_cast<std::int64_t>(kMaxExaminedRows)) << count << extension;
            EXPECT_EQ(report->items.back().original, count > kMaxExaminedRows ? "user_100000" : "last_one") << count << extension;
        }
    }
}

// Data from B3 with a heading; column C is not part of the list; a number cell reads without fraction.
TEST_F(UsernameFiles, workbooks_take_the_first_column_of_the_used_range) {
    const auto xlsx = path("names.xlsx");
    lxw_workbook* book = workbook_new(xlsx.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Names");
    lxw_worksheet* later = workbook_add_worksheet(book, "Later");
    worksheet_write_string(sheet, 2, 1, "Username", nullptr);
    worksheet_write_string(sheet, 2, 2, "ignored", nullptr);
    worksheet_write_string(sheet, 3, 1, "@alice_01", nullptr);
    worksheet_write_string(sheet, 3, 2, "ignored_too", nullptr);
    worksheet_write_string(sheet, 4, 2, "only_in_column_c", nullptr);
    worksheet_write_number(sheet, 5, 1, 12345, nullptr);
    worksheet_write_string(sheet, 6, 1, "https://t.me/Bob_the_builder", nullptr);
    worksheet_write_string(later, 0, 0, "never_read", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    auto from_xlsx = validate_file(xlsx);
    ASSERT_TRUE(from_xlsx) << from_xlsx.error();
    EXPECT_THAT(rendered(*from_xlsx), ElementsAre("2:@alice_01>alice_01:format_valid", "4:12345>12345:invalid_format",
                                                  "5:https://t.me/Bob_the_builder>Bob_the_builder:format_valid"));
    EXPECT_EQ(from_xlsx->file_name, "names.xlsx");

    // The same list written by python3-xlwt (see tests/unit/workbook/fixtures/make_fixtures.py), without
    // the cell in column C of row 5.
    auto from_xls = validate_file((kFixtures / "usernames.xls").string());
    ASSERT_TRUE(from_xls) << from_xls.error();
    EXPECT_THAT(rendered(*from_xls), ElementsAre("2:@alice_01>alice_01:format_valid", "4:12345>12345:invalid_format",
                                                 "5:https://t.me/Bob_the_builder>Bob_the_builder:format_valid"));

    // An empty first sheet is an empty report, not an error.
    const auto empty = path("empty.xlsx");
    lxw_workbook* blank = workbook_new(empty.c_str());
    workbook_add_worksheet(blank, "Blank");
    worksheet_write_string(workbook_add_worksheet(blank, "Second"), 0, 0, "alice_01", nullptr);
    ASSERT_EQ(workbook_close(blank), LXW_NO_ERROR);
    auto nothing = validate_file(empty);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_THAT(nothing->items, IsEmpty());
}

// Rows count within the used range, empty ones included, so a sheet whose range spans 100,001 rows is
// cut even when nearly all of them are empty.
TEST_F(UsernameFiles, a_long_sheet_is_cut_after_100000_rows_of_its_used_range) {
    for (const lxw_row_t span : {100'000u, 100'001u}) {
        const auto file = path("span" + std::to_string(span) + ".xlsx");
        lxw_workbook* book = workbook_new(file.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Rows");
        // The range starts in row 2; a cell in column B alone does not make its row a value.
        worksheet_write_string(sheet, 1, 0, "first_one", nullptr);
        worksheet_write_string(sheet, 2, 1, "column_b_only", nullptr);
        worksheet_write_string(sheet, 100'000, 0, "row_100000", nullptr);
        if (span == 100'001u) worksheet_write_string(sheet, 100'001, 0, "one_too_far", nullptr);
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

        auto report = validate_file(file);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->truncated, span == 100'001u) << span;
        EXPECT_THAT(rendered(*report), ElementsAre("1:first_one>first_one:format_valid", "100000:row_100000>row_100000:format_valid"))
            << span;
    }
}

}  // namespace
}  // namespace qp::username_validation
