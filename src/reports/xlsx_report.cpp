#include "reports/xlsx_report.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace qp::reports {

namespace {

// Excel refuses a column wider than this.
constexpr std::size_t kExcelMaximumWidth = 255;

std::string library_error(lxw_error error) {
    const char* text = lxw_strerror(error);
    return text != nullptr ? text : "the workbook could not be written";
}

// One sheet written row by row, remembering the widest text of each column: the library of this
// release cannot fit widths itself, and in constant-memory mode the rows are gone once written.
class Sheet {
public:
    Sheet(lxw_worksheet* worksheet, std::size_t columns) : worksheet_(worksheet), widths_(columns, 0) {}

    Status row(const auto& cells, std::string_view failure) {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            const std::string text(cells[column]);
            const auto written =
                worksheet_write_string(worksheet_, row_, static_cast<lxw_col_t>(column), text.c_str(), nullptr);
            if (written != LXW_NO_ERROR) return fail(std::string(failure) + library_error(written));
            widths_[column] = std::max(widths_[column], character_count(text));
        }
        ++row_;
        return ok();
    }

    void fit_columns() {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            const auto width = std::min(widths_[column] + 1, kExcelMaximumWidth);
            worksheet_set_column(worksheet_, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                 static_cast<double>(width), nullptr);
        }
    }

private:
    lxw_worksheet* worksheet_;
    std::vector<std::size_t> widths_;
    lxw_row_t row_ = 0;
};

Result<lxw_worksheet*> add_sheet(lxw_workbook* workbook, const char* name, std::string_view failure) {
    if (const auto valid = workbook_validate_sheet_name(workbook, name); valid != LXW_NO_ERROR) {
        return fail(std::string(failure) + library_error(valid));
    }
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, name);
    if (worksheet == nullptr) return fail(std::string(failure) + library_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    return worksheet;
}

Status fill_workbook(lxw_workbook* workbook, const ReportContent& content) {
    Sheet summary(QP_TRY(add_sheet(workbook, "Summary", "Unable to name XLSX summary: ")), 2);
    auto rows = summary_rows(content.summary);
    rows.back().second += "%";
    for (const auto& [label, value] : rows) {
        QP_CHECK(summary.row(std::array<std::string_view, 2>{label, value}, "Unable to write XLSX summary: "));
    }
    summary.fit_columns();

    Sheet recipients(QP_TRY(add_sheet(workbook, "Recipients", "Unable to name XLSX recipients: ")), 5);
    QP_CHECK(recipients.row(kRecipientHeadings, "Unable to write XLSX headings: "));
    QP_CHECK(content.rows([&](const RecipientValues& values) {
        return recipients.row(values, "Unable to write XLSX recipient: ");
    }));
    recipients.fit_columns();
    return ok();
}

}  // namespace

Status write_xlsx(const std::filesystem::path& path, const std::filesystem::path& scratch_directory,
                  const ReportContent& content) {
    const std::string scratch = scratch_directory.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(scratch.c_str());
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (workbook == nullptr) {
        return fail("Unable to save XLSX report: " + library_error(LXW_ERROR_CREATING_XLSX_FILE));
    }
    if (auto filled = fill_workbook(workbook, content); !filled) {
        // Frees the workbook and its scratch files without writing anything to the path.
        lxw_workbook_free(workbook);
        return filled;
    }
    if (const auto closed = workbook_close(workbook); closed != LXW_NO_ERROR) {
        return fail("Unable to save XLSX report: " + library_error(closed));
    }
    return ok();
}

}  // namespace qp::reports
