// Reading contact files into a table: the delimited reader's rules on small files, and the workbook
// half through the real decoding child (the application's own executable).
#include "contacts/import_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <map>
#include <memory>

#include "support/temp_dir.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Both paths are built from directories defined at compile time. The workbook tests start this
// executable, so it has to be built before they run.
const std::filesystem::path kApplication = std::filesystem::path(QP_BINARY_DIR) / "quillposter";
const std::filesystem::path kWorkbookFixtures = std::filesystem::path(QP_SOURCE_DIR) / "tests/unit/workbook/fixtures";

// Tests create their input inside a temporary directory, or take a stored fixture, and read it
// with parse(), which hands back the table or an error code. Expected rows are compared after
// rows() has widened them, because the table itself may hold fewer cells than a row is wide.
class ImportFile : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Result<ParsedImport> parse(const std::filesystem::path& path) const {
        ImportFileOptions options;
        // The executable is set for delimited files too, so one helper serves each format and the
        // file itself decides which reader runs.
        options.workbook_executable = kApplication;
        return parse_import_file(path, options);
    }
    // The rows as their widened values.
    static std::vector<std::vector<std::string>> rows(const ParsedImport& table) {
        std::vector<std::vector<std::string>> out;
        // values() fills a row out to its width with empty strings, so a sparse row compares equal
        // to a plain list such as "", "", " Bob ".
        for (const auto& row : table.rows) out.push_back(row.values());
        return out;
    }

    // An ODS document whose only table holds these rows (table XML).
    std::filesystem::path write_ods(const std::string& name, const std::string& rows) const {
        const auto path = dir.path() / name;
        int error = 0;
        // Truncating drops the entries of an archive already at this path, so the document holds
        // just the two added below.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The archive reads the buffers only when it is closed.
        std::vector<std::unique_ptr<std::string>> kept;
        const auto add = [&](const char* entry, std::string text) {
            // Each string has its own heap object because the vector may reallocate while entries
            // are added. A short string keeps its characters inside itself, so moving it would
            // leave the archive pointing at the old place.
            kept.push_back(std::make_unique<std::string>(std::move(text)));
            // The final 0 tells libzip not to free the buffer, which stays owned by kept.
            zip_source_t* source = zip_source_buffer(archive, kept.back()->data(), kept.back()->size(), 0);
            zip_file_add(archive, entry, source, ZIP_FL_OVERWRITE);
        };
        add("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
        add("content.xml",
            "<?xml version=\"1.0\"?><office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
            "<table:table table:name=\"S\">" + rows + "</table:table></office:spreadsheet></office:body>"
            "</office:document-content>");
        // Closing is what writes the file, so it must come before the return, while kept is still
        // alive.
        zip_close(archive);
        return path;
    }

    test::TempDir dir{"import-file"};
};

// The text goes into the XML unescaped, so it must not contain markup characters. Attributes
// follow the tag directly and need a leading space, as in " table:number-columns-repeated=\"1\"".
std::string ods_cell(const std::string& text, const std::string& attributes = "") {
    return "<table:table-cell office:value-type=\"string\"" + attributes + "><text:p>" + text + "</text:p></table:table-cell>";
}

// Rows are lists of their own length and not padded to the headers, because a delimited record may
// be shorter or longer than the header line.
struct DelimitedCase {
    const char* name;
    const char* file_name;
    std::string bytes;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

TEST_F(ImportFile, delimited_files_read_as_their_content_says) {
    // The first line decides the separator, not the extension. In the first case it holds one
    // comma and one semicolon, and the semicolon wins, so "Name,Full" stays one header. In g.csv
    // the blank line and " , " vanish, the no-break space is trimmed, and records of one and three
    // fields survive under two headers.
    const std::vector<DelimitedCase> cases = {
        {"a semicolon ties a comma and wins", "a.csv", "Name,Full;Phone\nAnn,Lee;+601\n", {"Name,Full", "Phone"},
         {{"Ann,Lee", "+601"}}},
        {"a tab-only first line in a .csv reads tab-separated", "b.csv", "Name\tPhone\nAnn\t1\n", {"Name", "Phone"},
         {{"Ann", "1"}}},
        {"a .tsv with commas reads comma-separated", "c.tsv", "Name,Phone\nAnn,1\n", {"Name", "Phone"}, {{"Ann", "1"}}},
        {"a byte-order mark never reaches a header", "d.csv", "\xEF\xBB\xBF Name ,Phone\r\nAnn,1\r\n", {"Name", "Phone"},
         {{"Ann", "1"}}},
        {"blank headers are numbered by position", "e.csv", ",Name,\nx,y,z\n", {"Column 1", "Name", "Column 3"},
         {{"x", "y", "z"}}},
        {"quotes hold the separator, line breaks and doubled quotes", "f.csv",
         "Name,Note\n\"Lee, Ann\",\"said \"\"hi\"\"\nthen left\"\n", {"Name", "Note"},
         {{"Lee, Ann", "said \"hi\"\nthen left"}}},
        {"records of any length, blank ones dropped, fields trimmed", "g.csv",
         "A,B\n 1 ,\t2\u00a0\n\n , \n3\n4,5,6\n", {"A", "B"}, {{"1", "2"}, {"3"}, {"4", "5", "6"}}},
        {"a lone carriage return ends a record", "h.csv", "A,B\r1,2\r3,4", {"A", "B"}, {{"1", "2"}, {"3", "4"}}},
        {"no separator in the first line: one column", "i.txt", "Email\nann@x.com\n\n  bob@y.com \r\n",
         {"Email"}, {{"ann@x.com"}, {"bob@y.com"}}},
        {"one column keeps commas of later lines", "j.txt", "\xEF\xBB\xBFNames\nLee, Ann\n", {"Names"}, {{"Lee, Ann"}}},
        {"an empty first line is one column named Column 1", "k.csv", "\nann\n", {"Column 1"}, {{"ann"}}},
        {"the extension is compared in lower case", "l.CSV", "A,B\n1,2\n", {"A", "B"}, {{"1", "2"}}},
    };
    for (const auto& c : cases) {
        // The trace adds the case name to a failure message, which would otherwise show only
        // values from an unnamed file.
        SCOPED_TRACE(c.name);
        const auto table = parse(write(c.file_name, c.bytes));
        ASSERT_TRUE(table) << table.error();
        EXPECT_THAT(table->header_names, ElementsAreArray(c.headers));
        EXPECT_EQ(rows(*table), c.rows);
    }
}

TEST_F(ImportFile, refusals_name_their_cause) {
    // The folder exists and has an accepted extension, so it gets past the not-found and type
    // checks and is refused for its size.
    std::filesystem::create_directory(dir.path() / "folder.csv");
    // The same stray byte gives two codes: a separated file reports a read failure, a one-column
    // file an unsupported encoding. In wide.csv, 20,000 commas make 20,001 columns. The files are
    // written while this list is built, so they all exist before the loop starts.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {dir.path() / "missing.csv", kImportFileNotFound},
        {dir.path() / "folder.csv", kImportFileSizeInvalid},
        {write("empty.csv", ""), kImportFileSizeInvalid},
        {write("c.json", "[]"), kImportFileTypeUnsupported},
        {write("c.xlsb", "x"), kImportFileTypeUnsupported},
        {write("noextension", "a,b"), kImportFileTypeUnsupported},
        {write("bad.csv", "A,B\n\xff,1\n"), kImportFileReadFailed},
        {write("bad.txt", "Names\n\xff\n"), kImportEncodingUnsupported},
        {write("wide.csv", std::string(20'000, ',') + "\n"), kImportFileReadFailed},
        {write("notabook.xlsx", "plain text"), kImportFileReadFailed},
        // A quote opened in the third record and never closed would swallow the rest of the file.
        {write("open-quote.csv", "Name,Phone\nAnn,1\n\"Bob,2\nCy,3\n"), kImportFileReadFailed},
        {write("open-quote-at-end.csv", "Name,Phone\nAnn,\""), kImportFileReadFailed},
    };
    for (const auto& [path, code] : cases) {
        const auto table = parse(path);
        ASSERT_FALSE(table) << path;
        EXPECT_EQ(table.error(), code) << path;
    }
}

TEST_F(ImportFile, size_limit_is_inclusive) {
    // A one-column file of exactly the limit: a header and filler lines.
    std::string bytes = "Name\n";
    // Padding with line feeds reaches the exact size without adding rows, since blank lines are
    // dropped. A header with no rows under it is a valid table, not an empty file.
    bytes.resize(kMaxImportFileBytes, '\n');
    const auto at_limit = parse(write("limit.txt", bytes));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_TRUE(at_limit->rows.empty());
    // One byte more is enough to turn the result into the size error.
    bytes.push_back('\n');
    EXPECT_EQ(parse(write("over.txt", bytes)).error(), kImportFileSizeInvalid);
}

TEST_F(ImportFile, row_limit_counts_only_non_blank_rows) {
    std::string accepted = "Name,Phone\n";
    for (int i = 0; i < 100'000; ++i) {
        accepted += "n" + std::to_string(i) + ",1\n";
        // Every twentieth row is followed by a blank one, which adds 5,000 records to the 100,000
        // that count. A limit on raw records would refuse this file.
        if (i % 20 == 0) accepted += " , \n";
    }
    const auto table = parse(write("full.csv", accepted));
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 100'000u);
    // The extra line is the 100,001st row that is not blank.
    EXPECT_EQ(parse(write("over.csv", accepted + "one,more\n")).error(), kImportRowLimitExceeded);

    // One-column mode checks the encoding of the whole file before it answers the row limit.
    std::string lines = "Name\n";
    // The loop includes its upper bound, so it writes 100,001 rows, one over the limit.
    for (int i = 0; i <= 100'000; ++i) lines += "n\n";
    EXPECT_EQ(parse(write("over.txt", lines)).error(), kImportRowLimitExceeded);
    // The bad byte comes after the row that breaks the limit, yet the encoding error is the one
    // returned.
    EXPECT_EQ(parse(write("late-fault.txt", lines + "\xff\n")).error(), kImportEncodingUnsupported);
}

TEST_F(ImportFile, workbook_sheet_is_its_used_area) {
    const auto path = dir.path() / "c3.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "First");
    // Row and column numbers start at 0 here, so this cell is C3. The used area runs from C3 to
    // E6, and its first row becomes the header.
    worksheet_write_string(sheet, 2, 2, "Name", nullptr);
    // A header of spaces counts as blank. It is named Column 3 by its place in the used area,
    // although it is the fifth column of the sheet.
    worksheet_write_string(sheet, 2, 4, "  ", nullptr);
    worksheet_write_string(sheet, 3, 2, "Ann", nullptr);
    // A phone typed as a number has to come back as plain digits, without an exponent or a decimal
    // part.
    worksheet_write_number(sheet, 3, 3, 60123456789.0, nullptr);
    worksheet_write_string(sheet, 4, 3, "   ", nullptr);  // blank after trimming: dropped
    worksheet_write_string(sheet, 5, 4, " Bob ", nullptr);
    // Closing writes the workbook to disk and releases it, so the file can be parsed only after
    // this line.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    const auto table = parse(path);
    ASSERT_TRUE(table) << table.error();
    EXPECT_THAT(table->header_names, ElementsAre("Name", "Column 2", "Column 3"));
    // Workbook values are not trimmed; every row has the sheet's width.
    EXPECT_EQ(rows(*table), (std::vector<std::vector<std::string>>{{"Ann", "60123456789", ""}, {"", "", " Bob "}}));
}

// Only the first sheet is considered. Data on the second does not stand in for it, so the result
// is the empty-file error.
TEST_F(ImportFile, workbook_with_an_empty_first_sheet_is_empty) {
    const auto path = dir.path() / "empty-first.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    workbook_add_worksheet(book, "Empty");
    lxw_worksheet* second = workbook_add_worksheet(book, "Data");
    worksheet_write_string(second, 0, 0, "Name", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    EXPECT_EQ(parse(path).error(), kImportFileEmpty);
}

TEST_F(ImportFile, a_stray_far_cell_costs_one_cell_per_row) {
    const auto path = dir.path() / "stray.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "First");
    worksheet_write_string(sheet, 0, 0, "Name", nullptr);
    // Columns count from 0, so this is the 16,384th, the last an xlsx sheet can have.
    worksheet_write_string(sheet, 0, 16'383, "Far", nullptr);
    for (lxw_row_t r = 1; r <= 200; ++r) worksheet_write_string(sheet, r, 0, "x", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    const auto table = parse(path);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->header_names.size(), 16'384u);
    EXPECT_EQ(table->header_names.back(), "Far");
    ASSERT_EQ(table->rows.size(), 200u);
    EXPECT_EQ(table->rows.front().width, 16'384u);
    // Each row keeps its full width as a number but stores just the one filled cell. Padding the
    // 200 rows would take 200 × 16,384 = 3,276,800 cells.
    EXPECT_EQ(table->rows.front().cells.size(), 1u);
}

TEST_F(ImportFile, ods_repeats_are_counted_not_expanded) {
    // Empty cells before the data are skipped like the empty rows above it, so the used area
    // starts at the fourth column and Name is the first header.
    const std::string empty_run = "<table:table-cell table:number-columns-repeated=\"3\"/>";
    const auto repeated = write_ods(
        "repeat.ods", "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>"
                      "<table:table-row>" + empty_run + ods_cell("Name") + ods_cell("Phone") + "</table:table-row>"
                      "<table:table-row table:number-rows-repeated=\"3\">" + empty_run + ods_cell("Ann") +
                      ods_cell("1", " table:number-columns-repeated=\"1\"") + "</table:table-row>");
    const auto table = parse(repeated);
    ASSERT_TRUE(table) << table.error();
    EXPECT_THAT(table->header_names, ElementsAre("Name", "Phone"));
    // The data row appears once in the XML with a repeat count of 3 and has to give three equal
    // rows.
    EXPECT_EQ(rows(*table), (std::vector<std::vector<std::string>>(3, {"Ann", "1"})));

    // The repeat count alone exceeds the row limit. The reader has to refuse it from the number,
    // as building two billion rows first would exhaust memory.
    const auto endless = write_ods("endless.ods", "<table:table-row>" + ods_cell("Name") + "</table:table-row>"
                                                  "<table:table-row table:number-rows-repeated=\"2000000000\">" +
                                                      ods_cell("x") + "</table:table-row>");
    EXPECT_EQ(parse(endless).error(), kImportRowLimitExceeded);
    // Too many columns give the general read failure, the same code as the over-wide CSV, and not
    // the row limit.
    const auto wide = write_ods("wide.ods", "<table:table-row>" +
                                                ods_cell("x", " table:number-columns-repeated=\"1000000000\"") +
                                                "</table:table-row>");
    EXPECT_EQ(parse(wide).error(), kImportFileReadFailed);
}

TEST_F(ImportFile, workbook_cells_read_as_the_spreadsheet_shows_them) {
    const auto fixtures = std::filesystem::path(QP_SOURCE_DIR) / "tests/unit/contacts/fixtures";
    struct Case {
        const char* file;
        const char* label;
        std::string shown;
    };
    // Errors and booleans come out as text, and formulas give their result. Dates stay serial day
    // numbers, with the time as a fraction, so .5 is noon. Escapes such as _x000D_ become the
    // character they name, unless the underscore itself was escaped.
    const std::vector<Case> cases = {
        {"cells.xls", "error #NULL!", "#NULL!"},
        {"cells.xls", "error #DIV/0!", "#DIV/0!"},
        {"cells.xls", "error #VALUE!", "#VALUE!"},
        {"cells.xls", "error #REF!", "#REF!"},
        {"cells.xls", "error #NAME?", "#NAME?"},
        {"cells.xls", "error #NUM!", "#NUM!"},
        {"cells.xls", "error #N/A", "#N/A"},
        {"cells.xls", "boolean true", "true"},
        {"cells.xls", "boolean false", "false"},
        {"cells.xls", "formula =NA()", "#N/A"},
        {"cells.xls", "formula =1/0", "#DIV/0!"},
        {"cells.xls", "formula =1=1", "true"},
        {"cells.xlsx", "date", "45352"},
        {"cells.xlsx", "date and time", "45352.5"},
        {"cells.xlsx", "escaped shared", "a\rb"},
        {"cells.xlsx", "escaped underscore", "kept _x000D_ literal"},
        {"cells.xlsx", "surrogate pair", "pair \xF0\x9F\x98\x80"},
        {"cells.xlsx", "escaped inline", "tab\there"},
        {"cells.xlsx", "error", "#N/A"},
        {"cells.xlsx", "boolean", "true"},
    };
    // Results are kept by file and then by label, because both files have labels of their own and
    // each needs to be parsed only once.
    std::map<std::string, std::map<std::string, std::string>> shown;
    for (const char* file : {"cells.xls", "cells.xlsx"}) {
        const auto table = parse(fixtures / file);
        ASSERT_TRUE(table) << file << ": " << table.error();
        EXPECT_THAT(table->header_names, ElementsAre("Name", "Value")) << file;
        for (const auto& row : rows(*table)) shown[file][row.at(0)] = row.at(1);
    }
    // A label missing from the file reads as an empty string here, so the comparison fails and
    // names the file and label instead of throwing.
    for (const auto& c : cases) EXPECT_EQ(shown[c.file][c.label], c.shown) << c.file << " " << c.label;
}

TEST_F(ImportFile, xls_reads_through_the_same_table_rules) {
    for (const char* name : {"cells-1900.xls", "cells-1904.xls"}) {
        SCOPED_TRACE(name);
        const auto table = parse(kWorkbookFixtures / name);
        ASSERT_TRUE(table) << table.error();
        EXPECT_THAT(table->header_names, ElementsAre("Name", "Phone"));
        // The check on the size has to stop the test, because front() on an empty list is
        // undefined.
        ASSERT_GE(table->rows.size(), 1u);
        EXPECT_THAT(table->rows.front().values(), ElementsAre("Alice", "60123456789"));
    }
}

}  // namespace
}  // namespace qp::contacts
