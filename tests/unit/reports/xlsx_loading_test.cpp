// libxlsxwriter is opened by the first spreadsheet written, not by the start of the process, so an idle
// process maps neither it nor the zip library under it. Each case runs in a fresh process.
#include <gtest/gtest.h>

#include <vector>

#include "reports/xlsx_report.hpp"
#include "reports/xlsx_writer.hpp"
#include "support/fresh_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unloadable_libraries.hpp"
#include "unit/reports/report_fixture.hpp"
#include "workbook/workbook.hpp"

namespace qp::reports {
namespace {

using qp::test::in_fresh_process;
using qp::test::maps_library;

// The first sheet's rows as the application's own reader gives them, each as its cells' texts; empty
// when the file is not a workbook it can read.
std::vector<std::vector<std::string>> read_back(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> rows;
    workbook::ReaderOptions options;
    options.limits = {1 << 20, 100};
    const auto outcome = workbook::read_first_sheet(path, workbook::Format::Xlsx, options, [&](workbook::Row&& row) {
        auto& texts = rows.emplace_back();
        for (auto& cell : row.cells) texts.push_back(std::move(cell.text));
        return true;
    });
    if (!outcome.ok) return {};
    return rows;
}

TEST(XlsxWriterLoading, the_first_spreadsheet_written_opens_the_library_and_later_ones_use_it) {
    in_fresh_process([]() -> std::string {
        for (const char* library : {"libxlsxwriter.so", "libminizip.so"}) {
            if (maps_library(library)) return std::string(library) + " is mapped before anything wrote a spreadsheet";
        }
        qp::test::TempDir dir{"xlsx-loading"};

        const auto members = dir.path() / "members.xlsx";
        const TextSheet sheet{"Members", {"Name", "Phone"}, {{"Ana", "+60 12"}, {"=1+1", "007"}}};
        if (auto written = write_xlsx(members, sheet); !written) return "the first spreadsheet failed: " + written.error();
        if (!maps_library("libxlsxwriter.so")) return "libxlsxwriter is not mapped after a spreadsheet was written";
        const std::vector<std::vector<std::string>> expected = {{"Name", "Phone"}, {"Ana", "+60 12"}, {"=1+1", "007"}};
        if (read_back(members) != expected) return "the first spreadsheet does not read back as written";

        // The campaign report's writer finds the library already open.
        const auto report = dir.path() / "report.xlsx";
        if (auto written = write_xlsx(report, dir.path(), test::numbered_report(2).content()); !written) {
            return "the report after the first spreadsheet failed: " + written.error();
        }
        const auto summary = read_back(report);
        if (summary.size() != 10 || summary[0] != std::vector<std::string>{"Campaign", "Spring Sale"}) {
            return "the report does not read back as written";
        }
        return "";
    });
}

// A writer library that cannot be loaded fails the write with its reason, like any other failed write,
// and leaves nothing at the path. The suite does not link the library, so its fresh copy still starts.
TEST(XlsxWriterLoading, a_writer_library_that_cannot_be_loaded_fails_the_write_with_the_reason) {
    qp::test::UnloadableLibraries unloadable({"libxlsxwriter.so.4"});
    in_fresh_process([]() -> std::string {
        const std::string reason = "the XLSX writer library libxlsxwriter.so.4 could not be loaded: ";
        qp::test::TempDir dir{"xlsx-unloadable"};
        const auto members = dir.path() / "members.xlsx";
        const auto sheet = write_xlsx(members, TextSheet{"Members", {"Name"}, {{"Ana"}}});
        if (sheet) return "a spreadsheet was written without the library";
        if (!sheet.error().starts_with(reason)) return "the spreadsheet's error does not say why: " + sheet.error();

        const auto report = dir.path() / "report.xlsx";
        const auto written = write_xlsx(report, dir.path(), test::numbered_report(2).content());
        if (written) return "a report was written without the library";
        if (!written.error().starts_with("Unable to save XLSX report: " + reason)) {
            return "the report's error does not say why: " + written.error();
        }
        if (!std::filesystem::is_empty(dir.path())) return "a failed write left a file behind";
        return "";
    });
}

}  // namespace
}  // namespace qp::reports
