// The XLSX writer: two sheets of text cells, widths fitted to the text, and nothing left at the path
// when a value cannot be written.
#include "reports/xlsx_report.hpp"

#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "unit/reports/report_fixture.hpp"
#include "support/temp_dir.hpp"
#include "workbook/workbook.hpp"

namespace qp::reports {
namespace {

using ::testing::HasSubstr;

// Returns the entry uncompressed, or an empty string when the archive cannot be opened or has no
// such entry. The tests notice that without a separate check, because SheetXml::parse reports an
// empty document as not parsed.
std::string zip_entry(const std::filesystem::path& archive_path, const char* name) {
    int error = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return {};
    std::string text;
    if (zip_file_t* file = zip_fopen(archive, name, 0)) {
        char buffer[8192];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
    }
    zip_close(archive);
    return text;
}

// A worksheet's XML as a strict parser reads it: every cell by reference with its type and text, and
// the width of every column.
struct SheetXml {
    // Stays false for malformed or cut-off XML. The maps then hold only what was read before the
    // error, so tests assert this first.
    bool parsed = false;
    std::map<std::string, std::pair<std::string, std::string>> cells;  // "B4" -> {type, text}
    std::map<int, double> widths;                                        // 1-based column -> width

    static SheetXml parse(const std::string& xml) {
        SheetXml sheet;
        // Expat takes plain C function pointers, so the handlers cannot capture anything and reach
        // this state through the user data pointer. A local object is enough, because XML_Parse
        // calls the handlers before it returns.
        struct State {
            SheetXml* sheet;
            std::string cell, type, text;
            bool in_text = false;
        } state{&sheet, {}, {}, {}, false};
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(parser, &state);
        XML_SetElementHandler(
            parser,
            [](void* data, const XML_Char* name, const XML_Char** attributes) {
                auto& s = *static_cast<State*>(data);
                const std::string element = name;
                std::map<std::string, std::string> attrs;
                for (int i = 0; attributes[i] != nullptr; i += 2) attrs[attributes[i]] = attributes[i + 1];
                if (element == "c") {
                    s.cell = attrs["r"];
                    // A cell without a type attribute gets an empty type here, which the checks
                    // for inlineStr then reject.
                    s.type = attrs["t"];
                    s.text.clear();
                } else if (element == "t" || element == "v") {
                    s.in_text = true;
                } else if (element == "col") {
                    // One col element can cover a run of columns: min 2 and max 4 set the same
                    // width for columns 2, 3 and 4.
                    for (int column = std::stoi(attrs["min"]); column <= std::stoi(attrs["max"]); ++column) {
                        s.sheet->widths[column] = std::stod(attrs["width"]);
                    }
                }
            },
            [](void* data, const XML_Char* name) {
                auto& s = *static_cast<State*>(data);
                const std::string element = name;
                if (element == "t" || element == "v") s.in_text = false;
                if (element == "c") s.sheet->cells[s.cell] = {s.type, s.text};
            });
        XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
            auto& s = *static_cast<State*>(data);
            // Expat may hand over one text in several pieces, so they are appended. Text outside t
            // and v elements, such as white space between tags, is dropped.
            if (s.in_text) s.text.append(text, static_cast<std::size_t>(length));
        });
        // XML_TRUE marks the buffer as the whole document, so a missing end is an error rather
        // than a wait for more.
        sheet.parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return sheet;
    }
};

class XlsxReport : public ::testing::Test {
protected:
    qp::test::TempDir dir_{"xlsx-report"};
    // Built from dir_, so it must stay declared after it.
    std::filesystem::path path_ = dir_.path() / "report.xlsx";

    Status write(const test::MemoryReport& report) { return write_xlsx(path_, dir_.path(), report.content()); }
};

// One of three recipients was sent and one failed, which gives 667 tenths. Some texts start with =
// or @, which a spreadsheet could take for a formula, the failed row has an empty result, and the
// longest name ends in a character of two bytes, so that counting bytes and counting characters
// give different widths.
test::MemoryReport two_of_three() {
    test::MemoryReport report;
    report.summary.name = "=Spring Sale";
    report.summary.status = "partially_completed";
    report.summary.total_recipients = 3;
    report.summary.sent = 1;
    report.summary.failed = 1;
    report.summary.start_time = "2026-03-01 10:00:00";
    report.summary.completion_tenths = 667;
    report.recipients = {
        {"Ana", "", "sent", "2026-03-01 10:01:00", "sent"},
        {"@bob_1", "@bob_1", "failed", "2026-03-01 10:02:00", ""},
        {"A much longer display name \xC3\xA9", "", "pending", "2026-03-01 10:00:00", "pending"},
    };
    return report;
}

TEST_F(XlsxReport, two_sheets_of_text_cells) {
    ASSERT_TRUE(write(two_of_three()));

    // Sheets are listed here in tab order, so the name that comes earlier belongs to the earlier
    // sheet.
    const auto workbook = zip_entry(path_, "xl/workbook.xml");
    const auto summary_at = workbook.find("name=\"Summary\"");
    ASSERT_NE(summary_at, std::string::npos);
    EXPECT_LT(summary_at, workbook.find("name=\"Recipients\""));

    const auto summary = SheetXml::parse(zip_entry(path_, "xl/worksheets/sheet1.xml"));
    ASSERT_TRUE(summary.parsed);
    const std::map<std::string, std::string> expected_summary = {
        {"A1", "Campaign"},         {"B1", "=Spring Sale"},       {"A2", "Status"},
        {"B2", "partially completed"}, {"A3", "Total recipients"}, {"B3", "3"},
        {"A4", "Sent"},             {"B4", "1"},                  {"A5", "Failed"},
        {"B5", "1"},                {"A6", "Skipped"},            {"B6", "0"},
        {"A7", "Start time"},       {"B7", "2026-03-01 10:00:00"}, {"A8", "End time"},
        {"A9", "Duration seconds"}, {"B9", "0"},                  {"A10", "Completion percentage"},
        {"B10", "66.7%"},
    };
    // B8 (no end time) is an empty value: the library leaves such a cell out.
    EXPECT_EQ(summary.cells.size(), expected_summary.size());
    // Together with the equal count above, finding every expected cell also proves that no other
    // cell was written.
    for (const auto& [cell, text] : expected_summary) {
        ASSERT_TRUE(summary.cells.contains(cell)) << cell;
        EXPECT_EQ(summary.cells.at(cell).second, text) << cell;
        EXPECT_EQ(summary.cells.at(cell).first, "inlineStr") << cell << " must be text, never a number or formula";
    }

    const auto recipients = SheetXml::parse(zip_entry(path_, "xl/worksheets/sheet2.xml"));
    ASSERT_TRUE(recipients.parsed);
    // Row 1 holds the headings, so the second recipient is in row 3.
    EXPECT_EQ(recipients.cells.at("A1").second, "Recipient");
    EXPECT_EQ(recipients.cells.at("E1").second, "Result");
    EXPECT_EQ(recipients.cells.at("E2").second, "sent");
    EXPECT_EQ(recipients.cells.at("B3").second, "@bob_1");
    EXPECT_FALSE(recipients.cells.contains("E3")) << "an empty error leaves Result empty";
    EXPECT_FALSE(recipients.cells.contains("B2"));
    EXPECT_EQ(recipients.cells.at("E4").second, "pending");
    for (const auto& [cell, value] : recipients.cells) EXPECT_EQ(value.first, "inlineStr") << cell;

    // Each column is at least as wide as its widest text, in characters.
    const std::map<int, std::size_t> widest = {{1, 28}, {2, 8}, {3, 7}, {4, 19}, {5, 7}};
    // Column 1 needs 28 for the longest name, which has 28 characters but 29 bytes; column 4 needs
    // 19 for a stored time. The upper bound allows at most 2 characters of padding.
    for (const auto& [column, characters] : widest) {
        ASSERT_TRUE(recipients.widths.contains(column)) << column;
        EXPECT_GE(recipients.widths.at(column), static_cast<double>(characters)) << column;
        EXPECT_LE(recipients.widths.at(column), static_cast<double>(characters) + 2) << column;
    }
    // "Completion percentage" has 21 characters and a stored time has 19.
    EXPECT_GE(summary.widths.at(1), 21.0);
    EXPECT_GE(summary.widths.at(2), 19.0);
}

TEST_F(XlsxReport, the_workbook_reader_reads_the_summary) {
    ASSERT_TRUE(write(two_of_three()));
    std::vector<workbook::Row> rows;
    workbook::ReaderOptions options;
    options.limits = {1 << 20, 100};
    const auto outcome = workbook::read_first_sheet(path_, workbook::Format::Xlsx, options, [&](workbook::Row&& row) {
        rows.push_back(std::move(row));
        return true;
    });
    ASSERT_TRUE(outcome.ok) << outcome.failure.detail;
    ASSERT_EQ(rows.size(), 10u);
    // Indexes start at zero here, so rows[3] is worksheet row 4, Sent, and its cell 1 is column B.
    EXPECT_EQ(rows[3].cells.at(1).text, "1");
    EXPECT_EQ(rows[9].cells.at(0).text, "Completion percentage");
    EXPECT_EQ(rows[9].cells.at(1).text, "66.7%");
}

TEST_F(XlsxReport, no_recipients_gives_the_heading_row_only) {
    test::MemoryReport report;
    report.summary.name = "Empty";
    report.summary.status = "draft";
    ASSERT_TRUE(write(report));
    const auto recipients = SheetXml::parse(zip_entry(path_, "xl/worksheets/sheet2.xml"));
    ASSERT_TRUE(recipients.parsed);
    EXPECT_EQ(recipients.cells.size(), 5u);
    EXPECT_EQ(recipients.cells.at("D1").second, "Time");
}

TEST_F(XlsxReport, a_value_past_the_cell_limit_fails_the_recipient) {
    auto report = two_of_three();
    // Index 4 is the Result column, and 40,000 characters exceed the 32,767 that an XLSX cell can
    // hold. The recipient before it is valid, so the failure comes in the middle of the sheet.
    report.recipients[1][4] = std::string(40'000, 'x');
    auto written = write(report);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), testing::StartsWith("Unable to write XLSX recipient: "));
    // The prefix alone is not enough: a reason has to follow it.
    EXPECT_GT(written.error().size(), std::string("Unable to write XLSX recipient: ").size());
    // Nothing went to the path and no scratch file stayed behind.
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(XlsxReport, a_failing_read_is_the_readers_error) {
    auto report = two_of_three();
    auto content = report.content();
    // Fails before any row reaches the sink. The error has to come back word for word, without the
    // prefix used for a recipient that could not be written.
    content.rows = [](const RecipientSink&) -> Status { return fail("Unable to decode campaign recipients: gone"); };
    auto written = write_xlsx(path_, dir_.path(), content);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Unable to decode campaign recipients: gone");
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace qp::reports
