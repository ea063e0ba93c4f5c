// The campaign username rule and username audience files: text in its forms, the three workbook kinds
// through the shared reader, and the limits.
#include "campaigns/campaign_usernames.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "unit/workbook/zip_writer.hpp"

namespace qp::campaigns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks which texts count as a campaign username and how a list of them is read from a file. The
// rule is tested alone first; the file tests then write a text file or workbook into a temporary
// directory and parse it. They rely on the same rule, since entries that break it are dropped
// without an error, as are repeats. Only a file that cannot be read as a whole, or is too large,
// gives a failure.
TEST(CampaignUsername, Rule) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Lengths run from 5 to 32: abcd is refused, 12345 passes, and 33 letters are too many.
    // Leading @ signs and outer blanks go, including the no-break and em spaces, while the case of
    // the letters is kept. Blanks inside and links are refused.
    const std::vector<Case> cases = {
        {"  @@Alice_1 ", "Alice_1"}, {"abcd", std::nullopt},     {std::string(33, 'a'), std::nullopt},
        {"12345", "12345"},          {"_under", "_under"},       {"https://t.me/alice_1", std::nullopt},
        {"ali ce_1", std::nullopt},  {"\u00a0bob_12345\u2003", "bob_12345"}, {"@", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_username(c.text), c.expected) << c.text;
    EXPECT_EQ(normalize_username(std::string(32, 'a')), std::string(32, 'a'));
}

class UsernameFile : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        auto path = dir_.path() / name;
        // Binary mode keeps the bytes exactly as given, which the line-ending and size tests
        // depend on. The temporary stream closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::vector<std::string> parsed(const std::filesystem::path& path) const {
        auto list = parse_username_file(path);
        EXPECT_TRUE(list) << list.error();
        return list.value_or(std::vector<std::string>{});
    }
    qp::test::TempDir dir_{"username-files"};
};

TEST_F(UsernameFile, TextLinesAndTheirFirstField) {
    // A comma, semicolon or tab ends the name, and quotes around it are removed. ALICE_1 and the
    // later Alice_1 are repeats regardless of case, so the first spelling stays. abc is too short,
    // and the last line counts without a newline.
    const std::string lines =
        "Alice_1\nALICE_1\nbob_12345,Bob Builder,+100\n\"quoted_1\",x\ncarol_123;x\ndave_1234\tx\nabc\nAlice_1\nlast_one";
    EXPECT_THAT(parsed(write("list.csv", lines)),
                ElementsAre("Alice_1", "bob_12345", "carol_123", "dave_1234", "last_one"));
    // The same lines with CRLF endings must give the same names.
    std::string windows;
    for (char c : lines) {
        if (c == '\n') windows += '\r';
        windows += c;
    }
    EXPECT_EQ(parsed(write("list.txt", windows)), parsed(write("plain.txt", lines)));
    // The literal is split because the f of first_one would otherwise be read as another hex digit
    // of the escape before it. The byte order mark stays attached to the first name, which then
    // breaks the rule.
    EXPECT_THAT(parsed(write("bom.txt", "\xEF\xBB\xBF" "first_one\nsecond_one\n")), ElementsAre("second_one"));
    // This extension is not treated as a workbook, so the content is read as text.
    EXPECT_THAT(parsed(write("list.xlsb", "from_text_1\n")), ElementsAre("from_text_1"));
    EXPECT_THAT(parsed(write("empty.txt", "")), IsEmpty());
}

TEST_F(UsernameFile, Failures) {
    auto missing = parse_username_file(dir_.path() / "none.txt");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), StartsWith("Unable to inspect audience file: "));
    // The byte 0xFF never occurs in UTF-8. One such byte fails the whole file, including the valid
    // name before it.
    auto invalid = parse_username_file(write("bad.txt", "good_one\nbad\xff_one\n"));
    ASSERT_FALSE(invalid);
    EXPECT_THAT(invalid.error(), StartsWith("Unable to read audience file: "));
    // The extension picks the workbook reader; there is no falling back to text when the content
    // does not fit.
    auto not_a_workbook = parse_username_file(write("fake.xlsx", "plain text"));
    ASSERT_FALSE(not_a_workbook);
    EXPECT_THAT(not_a_workbook.error(), StartsWith("Unable to open audience workbook: "));
}

TEST_F(UsernameFile, SizeIsCheckedBeforeReading) {
    // Lines of a valid name padded with blanks up to exactly the limit; one byte more is refused.
    std::string content;
    // Each line is 11 + 1013 + 1 = 1025 bytes. The same name on every line keeps the result to one
    // entry however large the limit is.
    const std::string line = "filler_name" + std::string(1013, ' ') + "\n";
    while (content.size() + line.size() <= kMaxAudienceFileBytes) content += line;
    // Fills what is left, less than one line, with blanks; they form a last line that yields no
    // name.
    content += std::string(kMaxAudienceFileBytes - content.size(), ' ');
    ASSERT_EQ(content.size(), kMaxAudienceFileBytes);
    EXPECT_THAT(parsed(write("limit.txt", content)), ElementsAre("filler_name"));
    auto larger = parse_username_file(write("larger.txt", content + " "));
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.error(), kAudienceFileTooLarge);
}

TEST_F(UsernameFile, FirstHundredThousandAreKept) {
    std::string content;
    // All names differ and the shortest, name_0, has six characters, so neither the repeat check
    // nor the rule removes any. Only the limit cuts the list, and counting from 0 makes name_99999
    // the last one kept.
    for (int i = 0; i < 150'000; ++i) content += "name_" + std::to_string(i) + "\n";
    const auto list = parsed(write("many.txt", content));
    ASSERT_EQ(list.size(), kMaxAudienceUsernames);
    EXPECT_EQ(list.back(), "name_99999");

    // The same limit has to hold for workbooks. Row numbers start at 1 and names at 0, so user_0
    // stands in A1.
    std::string rows;
    for (int i = 0; i < 150'000; ++i) {
        rows += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) +
                "\" t=\"inlineStr\"><is><t>user_" + std::to_string(i) + "</t></is></c></row>";
    }
    const auto path = dir_.path() / "many.xlsx";
    qp::test::write_zip(path, qp::test::xlsx_parts(rows));
    const auto from_workbook = parsed(path);
    ASSERT_EQ(from_workbook.size(), kMaxAudienceUsernames);
    EXPECT_EQ(from_workbook.front(), "user_0");
    EXPECT_EQ(from_workbook.back(), "user_99999");
}

TEST_F(UsernameFile, WorkbooksGiveTheFirstColumnOfTheUsedArea) {
    // The capital extension must still be recognised. Columns A and B hold nothing, so the used
    // area starts at C and its first column is C. Row 4 has a value only in D and gives no name,
    // while the number in C5 is read as text.
    const auto xlsx = dir_.path() / "names.XLSX";
    qp::test::write_zip(xlsx, qp::test::xlsx_parts(R"(<row r="2"><c r="C2" t="inlineStr"><is><t>Alice_1</t></is></c></row>)"
                                           R"(<row r="3"><c r="C3" t="inlineStr"><is><t>ALICE_1</t></is></c></row>)"
                                           R"(<row r="4"><c r="D4" t="inlineStr"><is><t>right_side</t></is></c></row>)"
                                           R"(<row r="5"><c r="C5"><v>1234567</v></c></row>)"));
    EXPECT_THAT(parsed(xlsx), ElementsAre("Alice_1", "1234567"));

    // The repeated empty cell stands for columns A and B, which puts the names in C. Only the
    // first table is read, so never_read must not appear.
    const auto ods = dir_.path() / "names.ods";
    qp::test::write_zip(ods, qp::test::ods_parts(
                             R"(<table:table table:name="First"><table:table-row>)"
                             R"(<table:table-cell table:number-columns-repeated="2"/>)"
                             R"(<table:table-cell office:value-type="string"><text:p>carol_123</text:p></table:table-cell>)"
                             R"(</table:table-row><table:table-row>)"
                             R"(<table:table-cell table:number-columns-repeated="2"/>)"
                             R"(<table:table-cell office:value-type="string"><text:p>dave_1234</text:p></table:table-cell>)"
                             R"(</table:table-row></table:table>)"
                             R"(<table:table table:name="Second"><table:table-row>)"
                             R"(<table:table-cell office:value-type="string"><text:p>never_read</text:p></table:table-cell>)"
                             R"(</table:table-row></table:table>)"));
    EXPECT_THAT(parsed(ods), ElementsAre("carol_123", "dave_1234"));

    // This workbook is a stored file, found through the source directory set at build time, so the
    // source tree must be present when the test runs.
    const auto xls = std::filesystem::path(QP_SOURCE_DIR) / "tests/unit/campaigns/fixtures/column-c.xls";
    EXPECT_THAT(parsed(xls), ElementsAre("Alice_1", "bob_12345", "1234567"));

    // A sheet without rows is a valid, empty list and not an error.
    const auto empty = dir_.path() / "empty.xlsx";
    qp::test::write_zip(empty, qp::test::xlsx_parts(""));
    EXPECT_THAT(parsed(empty), IsEmpty());
}

}  // namespace
}  // namespace qp::campaigns
