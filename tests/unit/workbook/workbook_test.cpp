// The workbook reader against real files written in a temporary directory: the decoding child is this
// test executable (see main.cpp), started exactly as the application starts itself.
#include "workbook/workbook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/unloadable_libraries.hpp"
#include "zip_writer.hpp"

namespace qp::workbook {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::filesystem::path kFixtures = std::filesystem::path(QP_SOURCE_DIR) / "tests/unit/workbook/fixtures";

std::string column_name(std::uint32_t column) {
    std::string name;
    for (std::uint64_t n = column + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

struct Read {
    Outcome outcome;
    std::vector<Row> rows;
    // Every delivered cell as "C3=text", in delivery order.
    std::vector<std::string> cells() const {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            for (const auto& cell : row.cells) out.push_back(column_name(cell.column) + std::to_string(row.index + 1) + "=" + cell.text);
        }
        return out;
    }
};

Read read(const std::filesystem::path& path, Format format, std::size_t max_rows = 1000,
          const std::filesystem::path& executable = {}, std::size_t stop_after = SIZE_MAX) {
    ReaderOptions options;
    options.limits = Limits{50ull << 20, max_rows};
    options.executable = executable;
    Read result;
    result.outcome = read_first_sheet(path, format, options, [&](Row&& row) {
        result.rows.push_back(std::move(row));
        return result.rows.size() < stop_after;
    });
    return result;
}

// Children of this process that still exist, reaped or not: after every read there must be none.
std::vector<pid_t> remaining_children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid()) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

class WorkbookReader : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(remaining_children().empty()) << "a decoding child was left behind"; }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    void write_text(const std::filesystem::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    test::TempDir dir_{"workbook"};
};

TEST(NumberText, is_the_shortest_plain_decimal) {
    const std::vector<std::pair<double, std::string>> cases = {
        {60123456789.0, "60123456789"}, {1.5, "1.5"},   {0.1, "0.1"},         {-2.0, "-2"},
        {-0.0, "0"},                    {1e20, "100000000000000000000"},      {0.000001, "0.000001"},
        {46372.395833333336, "46372.395833333336"},     {3.0, "3"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

TEST_F(WorkbookReader, xlsx_written_by_a_spreadsheet_library_reads_as_displayed) {
    const auto path = file("cells.xlsx");
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* first = workbook_add_worksheet(book, "First");
    lxw_worksheet* second = workbook_add_worksheet(book, "Second");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd");
    worksheet_write_string(first, 2, 2, "Name", nullptr);
    worksheet_write_string(first, 2, 3, "Phone", nullptr);
    worksheet_write_string(first, 3, 2, "Alice", nullptr);
    worksheet_write_number(first, 3, 3, 60123456789.0, nullptr);
    worksheet_write_number(first, 4, 2, 1.25, nullptr);
    worksheet_write_boolean(first, 4, 3, 1, nullptr);
    lxw_datetime when = {2026, 12, 16, 9, 30, 0};
    worksheet_write_datetime(first, 5, 2, &when, date);
    worksheet_write_string(second, 0, 0, "never read", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    // The date is stored as the serial number the library wrote (17 significant digits), shown as is.
    const auto got = read(path, Format::Xlsx);
    ASSERT_TRUE(got.outcome.ok) << got.outcome.failure.detail;
    EXPECT_THAT(got.cells(), ElementsAre("C3=Name", "D3=Phone", "C4=Alice", "D4=60123456789", "C5=1.25", "D5=true",
                                         "C6=46372.39583333334"));
    EXPECT_FALSE(got.outcome.more_rows);
}

TEST_F(WorkbookReader, xlsx_cell_kinds_follow_the_displayed_text) {
    const auto path = file("kinds.xlsx");
    const std::string shared =
        R"(<si><t>plain</t></si>)"
        R"(<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>)"
        R"(<si><t xml:space="preserve">  padded  </t></si>)";
    // <dimension> claims one cell; rows and cells without references continue from the last one.
    const std::string sheet =
        R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c t="s"><v>1</v></c><c r="E2" t="s"><v>2</v></c></row>)"
        R"(<row><c r="A3" t="inlineStr"><is><t>inline</t></is></c><c r="B3" t="e"><v>#DIV/0!</v></c>)"
        R"(<c r="C3" t="b"><v>0</v></c><c r="D3" t="str"><v>formula text</v></c><c r="E3"><v>1.0E+3</v></c>)"
        R"(<c r="F3" s="1"/><c r="G3" t="s"><v></v></c></row>)"
        R"(<row r="7"><c r="XFD7"><v>7</v></c></row>)";
    auto parts = test::xlsx_parts(sheet, shared);
    parts[3].content.insert(parts[3].content.find("<sheetData>"), R"(<dimension ref="A1"/>)");
    test::write_zip(path, parts);

    const auto got = read(path, Format::Xlsx);
    ASSERT_TRUE(got.outcome.ok) << got.outcome.failure.detail;
    EXPECT_THAT(got.cells(), ElementsAre("B2=plain", "C2=rich text", "E2=  padded  ", "A3=inline", "B3=#DIV/0!",
                                         "C3=false", "D3=formula text", "E3=1000", "XFD7=7"));
}

TEST_F(WorkbookReader, xlsx_first_sheet_is_the_workbooks_first_not_the_first_part) {
    const auto path = file("order.xlsx");
    auto parts = test::xlsx_parts(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>sheet one</t></is></c></row>)");
    parts[1].content = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
                       R"(<sheet name="Chart" sheetId="3" r:id="rId3"/><sheet name="Later" sheetId="2" r:id="rId2"/>)"
                       R"(<sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    parts[2].content.insert(parts[2].content.find("</Relationships>"),
                            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/../worksheets/later.xml"/>)"
                            R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)");
    parts.push_back({"xl/worksheets/later.xml",
                     R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                     R"(<row r="4"><c r="B4" t="inlineStr"><is><t>listed first</t></is></c></row></sheetData></worksheet>)"});
    test::write_zip(path, parts);

    const auto got = read(path, Format::Xlsx);
    ASSERT_TRUE(got.outcome.ok) << got.outcome.failure.detail;
    EXPECT_THAT(got.cells(), ElementsAre("B4=listed first"));
}

TEST_F(WorkbookReader, ods_repeats_are_counted_and_cells_display_their_values) {
    const auto path = file("cells.ods");
    const std::string table =
        R"(<table:table table:name="First">)"
        R"(<table:table-column table:number-columns-repeated="3"/>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(<table:table-header-rows><table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>Name</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="float" office:value="60123456789"><text:p>6.01E+10</text:p></table:table-cell>)"
        R"(</table:table-row></table:table-header-rows>)"
        R"(<table:table-row table:number-rows-repeated="2">)"
        R"(<table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b<text:tab/>c</text:p><text:p>second</text:p>)"
        R"(<office:annotation><dc:creator>x</dc:creator><text:p>a comment</text:p></office:annotation></table:table-cell>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>)"
        R"(</table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2026-12-16T09:30:00"><text:p>16/12/26</text:p></table:table-cell>)"
        R"(<table:covered-table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:covered-table-cell>)"
        R"(<table:table-cell table:number-columns-repeated="3" office:value-type="string"><text:p>x</text:p></table:table-cell>)"
        R"(</table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048560"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(</table:table>)"
        R"(<table:table table:name="Second"><table:table-row><table:table-cell office:value-type="string"><text:p>never</text:p></table:table-cell></table:table-row></table:table>)";
    test::write_zip(path, test::ods_parts(table));

    const auto got = read(path, Format::Ods);
    ASSERT_TRUE(got.outcome.ok) << got.outcome.failure.detail;
    EXPECT_THAT(got.cells(), ElementsAre("C3=Name", "D3=60123456789", "C4=a  b\tc\nsecond", "D4=true", "C5=a  b\tc\nsecond",
                                         "D5=true", "C6=2026-12-16T09:30:00", "D6=0.25", "E6=x", "F6=x", "G6=x"));
}

TEST_F(WorkbookReader, xls_reads_the_first_sheet_with_dates_as_serial_days_in_either_date_system) {
    struct Case {
        const char* file;
        const char* date;
        const char* datetime;
    };
    // 2026-12-16 is day 46372 counted from 1899-12-30 and day 44910 counted from 1904-01-01.
    for (const auto& c : {Case{"cells-1900.xls", "C6=46372", "D6=46372.395833333336"},
                          Case{"cells-1904.xls", "C6=44910", "D6=44910.395833333336"}}) {
        const auto got = read(kFixtures / c.file, Format::Xls);
        ASSERT_TRUE(got.outcome.ok) << c.file << ": " << got.outcome.failure.detail;
        EXPECT_THAT(got.cells(), ElementsAre("C3=Name", "D3=Phone", "C4=Alice", "D4=60123456789", "C5=1.5", "D5=true", c.date, c.datetime))
            << c.file;
    }
}

TEST_F(WorkbookReader, row_cap_and_an_early_stop_end_the_child) {
    std::string sheet;
    for (int r = 1; r <= 2000; ++r) sheet += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>v</t></is></c></row>";
    const auto path = file("long.xlsx");
    test::write_zip(path, test::xlsx_parts(sheet));

    const auto capped = read(path, Format::Xlsx, 3);
    ASSERT_TRUE(capped.outcome.ok) << capped.outcome.failure.detail;
    EXPECT_EQ(capped.rows.size(), 3u);
    EXPECT_TRUE(capped.outcome.more_rows);

    const auto exact = read(path, Format::Xlsx, 2000);
    EXPECT_EQ(exact.rows.size(), 2000u);
    EXPECT_FALSE(exact.outcome.more_rows);

    const auto stopped = read(path, Format::Xlsx, 5000, {}, 2);
    ASSERT_TRUE(stopped.outcome.ok);
    EXPECT_TRUE(stopped.outcome.stopped);
    EXPECT_EQ(stopped.rows.size(), 2u);

    // A billion repeats of a non-empty ODS row meet the cap at once.
    const auto repeated = file("repeated.ods");
    test::write_zip(repeated, test::ods_parts(R"(<table:table><table:table-row table:number-rows-repeated="2000000000">)"
                                              R"(<table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>)"
                                              R"(</table:table-row></table:table>)"));
    const auto many = read(repeated, Format::Ods, 100);
    ASSERT_TRUE(many.outcome.ok) << many.outcome.failure.detail;
    EXPECT_EQ(many.rows.size(), 100u);
    EXPECT_TRUE(many.outcome.more_rows);
}

TEST_F(WorkbookReader, hostile_and_broken_files_fail_with_a_kind_and_a_reason) {
    const std::string doctype =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="inlineStr"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>)";
    auto with_doctype = test::xlsx_parts("");
    with_doctype[3].content = doctype;
    auto no_sheets = test::xlsx_parts("");
    no_sheets[1].content = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";

    struct Case {
        const char* name;
        Format format;
        std::vector<test::ZipEntry> parts;  // empty: the file holds `raw`
        std::string raw;
        FailureKind kind;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"not-a-zip.xlsx", Format::Xlsx, {}, "just text", FailureKind::OpenFailed, "zip"},
        {"not-a-zip.ods", Format::Ods, {}, "just text", FailureKind::OpenFailed, "zip"},
        {"not-xls.xls", Format::Xls, {}, "just text, not BIFF", FailureKind::OpenFailed, "XLS"},
        {"doctype.xlsx", Format::Xlsx, with_doctype, "", FailureKind::ReadFailed, "document type"},
        {"no-sheets.xlsx", Format::Xlsx, no_sheets, "", FailureKind::NoSheet, "no worksheet"},
        {"no-table.ods", Format::Ods, test::ods_parts(""), "", FailureKind::NoSheet, "no table"},
        {"malformed.xlsx", Format::Xlsx, test::xlsx_parts("<row><c><v>1</v></row>"), "", FailureKind::ReadFailed, "malformed XML"},
        {"missing-string.xlsx", Format::Xlsx, test::xlsx_parts(R"(<row><c t="s"><v>5</v></c></row>)", "<si><t>a</t></si>"), "",
         FailureKind::ReadFailed, "shared string"},
        {"past-xfd.xlsx", Format::Xlsx, test::xlsx_parts(R"(<row><c r="XFE1"><v>1</v></c></row>)"), "", FailureKind::ReadFailed,
         "column 16,384"},
        {"past-row.xlsx", Format::Xlsx, test::xlsx_parts(R"(<row r="1048577"><c><v>1</v></c></row>)"), "", FailureKind::ReadFailed,
         "row 1,048,576"},
        {"wide.ods", Format::Ods,
         test::ods_parts(R"(<table:table><table:table-row><table:table-cell table:number-columns-repeated="1000000000" )"
                         R"(office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row></table:table>)"),
         "", FailureKind::ReadFailed, "column 16,384"},
    };
    for (const auto& c : cases) {
        const auto path = file(c.name);
        if (c.parts.empty()) write_text(path, c.raw);
        else test::write_zip(path, c.parts);
        const auto got = read(path, c.format);
        ASSERT_FALSE(got.outcome.ok) << c.name;
        EXPECT_EQ(got.outcome.failure.kind, c.kind) << c.name << ": " << got.outcome.failure.detail;
        EXPECT_THAT(got.outcome.failure.detail, HasSubstr(c.detail)) << c.name;
        EXPECT_TRUE(got.rows.empty()) << c.name;
    }
}

// The child opens the XML and XLS libraries when it first needs them; one that cannot be loaded is a
// workbook that cannot be opened, with the reason, never a crashed child. This executable links neither,
// so its child still starts.
TEST_F(WorkbookReader, a_decoding_library_that_cannot_be_loaded_is_a_file_that_cannot_be_opened) {
    const auto xlsx = file("good.xlsx");
    test::write_zip(xlsx, test::xlsx_parts(R"(<row><c t="inlineStr"><is><t>x</t></is></c></row>)"));
    const auto ods = file("good.ods");
    test::write_zip(ods, test::ods_parts(R"(<table:table><table:table-row><table:table-cell office:value-type="string">)"
                                         R"(<text:p>x</text:p></table:table-cell></table:table-row></table:table>)"));
    struct Case {
        std::filesystem::path path;
        Format format;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {xlsx, Format::Xlsx, "the XML library libexpat.so.1 could not be loaded: "},
        {ods, Format::Ods, "the XML library libexpat.so.1 could not be loaded: "},
        {kFixtures / "cells-1900.xls", Format::Xls, "the XLS library libfreexl.so.1 could not be loaded: "},
    };
    {
        test::UnloadableLibraries unloadable({"libexpat.so.1", "libfreexl.so.1"});
        for (const auto& c : cases) {
            const auto got = read(c.path, c.format);
            ASSERT_FALSE(got.outcome.ok) << c.path;
            EXPECT_EQ(got.outcome.failure.kind, FailureKind::OpenFailed) << c.path << ": " << got.outcome.failure.detail;
            EXPECT_THAT(got.outcome.failure.detail, HasSubstr(c.detail)) << c.path;
            EXPECT_TRUE(got.rows.empty()) << c.path;
        }
    }
    // The same files read once the libraries can be loaded again.
    for (const auto& c : cases) EXPECT_TRUE(read(c.path, c.format).outcome.ok) << c.path;
}

TEST_F(WorkbookReader, a_zip_bomb_stops_at_the_inflation_cap) {
    // The sheet inflates to 1 GiB and a bit of blanks, which deflate to about a megabyte.
    const auto path = file("bomb.xlsx");
    auto parts = test::xlsx_parts("");
    parts.erase(parts.begin() + 3);
    test::write_zip(path, parts,
                    {test::GeneratedEntry{"xl/worksheets/sheet1.xml",
                                          R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)", ' ',
                                          kMaxInflatedBytes + 4096, "</sheetData></worksheet>"}});
    ASSERT_LT(std::filesystem::file_size(path), 20u << 20);
    const auto got = read(path, Format::Xlsx);
    ASSERT_FALSE(got.outcome.ok);
    EXPECT_EQ(got.outcome.failure.kind, FailureKind::ReadFailed);
    EXPECT_EQ(got.outcome.failure.detail, "the workbook inflates past 1 GiB");
}

TEST_F(WorkbookReader, size_limit_is_checked_before_the_child_starts) {
    const auto path = file("big.xlsx");
    write_text(path, std::string(2048, 'x'));
    ReaderOptions options;
    options.limits = Limits{2047, 10};
    options.executable = "/nonexistent/never-started";
    const auto outcome = read_first_sheet(path, Format::Xlsx, options, [](Row&&) { return true; });
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure.kind, FailureKind::TooLarge);

    const auto missing = read(file("absent.xlsx"), Format::Xlsx);
    ASSERT_FALSE(missing.outcome.ok);
    EXPECT_EQ(missing.outcome.failure.kind, FailureKind::OpenFailed);
    EXPECT_THAT(missing.outcome.failure.detail, HasSubstr("No such file"));
}

// A child that crashes, runs out of CPU time, talks nonsense or fails is a read failure that says so,
// and is reaped like any other.
TEST_F(WorkbookReader, a_failing_child_is_a_read_failure_and_is_reaped) {
    const auto path = file("any.xlsx");
    test::write_zip(path, test::xlsx_parts(R"(<row><c><v>1</v></c></row>)"));
    struct Case {
        const char* script;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"kill -SEGV $$", "signal 11 (SIGSEGV)"},
        {"kill -XCPU $$", "CPU time"},
        {"kill -KILL $$", "signal 9 (SIGKILL)"},
        {"exit 3", "status 3"},
        {"exit 0", "ended early"},
        {"printf 'Z'", "malformed frame (unknown tag)"},
        {"printf 'R\\001\\000\\000\\000\\000\\000\\000\\000'", "malformed frame (row header)"},
        {"printf 'D\\000more'", "malformed frame (data after the end)"},
        {"printf 'R\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000'", "ended early"},
        {"printf 'D\\000'; exit 4", "status 4"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto script = file("child-" + std::to_string(n++) + ".sh");
        write_text(script, std::string("#!/bin/sh\n") + c.script + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const auto got = read(path, Format::Xlsx, 10, script);
        ASSERT_FALSE(got.outcome.ok) << c.script;
        EXPECT_EQ(got.outcome.failure.kind, FailureKind::ReadFailed) << c.script;
        EXPECT_THAT(got.outcome.failure.detail, HasSubstr(c.detail)) << c.script;
        EXPECT_TRUE(remaining_children().empty()) << c.script;
    }

    const auto unstartable = read(path, Format::Xlsx, 10, file("no-such-program"));
    ASSERT_FALSE(unstartable.outcome.ok);
    EXPECT_THAT(unstartable.outcome.failure.detail, HasSubstr("could not start"));
}

// The child really runs under its limits: in test builds it reports them from inside when asked.
TEST(WorkbookChild, runs_under_its_resource_limits) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto command = "\"" + self.string() + "\" " + kChildArgument + " limits 1 < /dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_THAT(output, HasSubstr("cpu=60 fsize=0"));
#else
    EXPECT_THAT(output, HasSubstr("as=1073741824 cpu=60 fsize=0"));
#endif
}

}  // namespace
}  // namespace qp::workbook
