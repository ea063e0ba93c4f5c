// The XLSX writer of the contact export. libxlsxwriter's constant-memory mode writes each row to disk as
// it is completed, so a million contacts cost no more memory than a hundred; the price is that rows must
// come in order, which they do.
#include <algorithm>

#include "common/utf8.hpp"
#include "contacts/export_contacts.hpp"
#include "contacts/export_writers.hpp"
#include "reports/xlsxwriter_library.hpp"

namespace qp::contacts::detail {

namespace {

// Rows below the header that one worksheet can hold.
constexpr std::uint64_t kMaxDataRows = 1'048'575;
// Limits and padding for column widths, counted in characters. A longest text of 10 gives a width
// of 12, one of 3 stays at the minimum of 8, and one of 75 would give 77 but is cut to 60 in
// finish().
constexpr double kMinimumWidth = 8;
constexpr double kMaximumWidth = 60;
constexpr double kPadding = 2;

using reports::XlsxWriterLibrary;

// The fallback text matters because a std::string must not be built from a null pointer.
std::string library_error(const XlsxWriterLibrary& library, lxw_error error) {
    const char* text = library.error_string(error);
    return text != nullptr ? text : "the workbook could not be written";
}

// Owns the workbook from construction until finish() closes it. The library is held by reference
// and has to outlive the writer. widths_ runs parallel to fields_ and is sized from the member,
// not from the constructor's parameter, which has been moved from by then; this relies on fields_
// being declared first.
class XlsxWriter final : public ExportWriter {
public:
    XlsxWriter(const XlsxWriterLibrary& library, lxw_workbook* workbook, lxw_worksheet* sheet,
               std::vector<std::string> fields)
        : library_(library),
          workbook_(workbook),
          sheet_(sheet),
          fields_(std::move(fields)),
          widths_(fields_.size(), kMinimumWidth) {}

    // Closes a workbook that never reached finish(), for instance when adding a contact failed.
    // The result is dropped, since a destructor has no way to report it.
    ~XlsxWriter() override {
        if (workbook_ != nullptr) library_.workbook_close(workbook_);
    }

    Status put(lxw_row_t row, std::size_t column, const std::string& text) {
        const auto written =
            library_.worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(column), text.c_str(), nullptr);
        if (written != LXW_NO_ERROR) return fail(library_error(library_, written));
        // Widths grow in characters rather than bytes, so text with multi-byte letters does not
        // widen a column more than it needs.
        widths_[column] = std::max(widths_[column], static_cast<double>(character_count(text)) + kPadding);
        return ok();
    }

    Status header() {
        for (std::size_t column = 0; column < fields_.size(); ++column) QP_CHECK(put(0, column, fields_[column]));
        return ok();
    }

    Status add(const Contact& contact) override {
        if (rows_ >= kMaxDataRows) return fail("more contacts than a worksheet has rows");
        // Raised before writing, so the first contact lands in row 1, below the header in row 0.
        ++rows_;
        for (std::size_t column = 0; column < fields_.size(); ++column) {
            QP_CHECK(put(static_cast<lxw_row_t>(rows_), column, contact_field(contact, fields_[column])));
        }
        return ok();
    }

    Status finish() override {
        // Widths go in after the rows: only then is the longest text of each column known.
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            library_.worksheet_set_column(sheet_, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                          std::min(widths_[column], kMaximumWidth), nullptr);
        }
        // workbook_close frees the workbook even when it reports an error, so the member is
        // cleared first; otherwise the destructor would close it a second time.
        auto* workbook = workbook_;
        workbook_ = nullptr;
        const auto closed = library_.workbook_close(workbook);
        if (closed != LXW_NO_ERROR) return fail(library_error(library_, closed));
        return ok();
    }

private:
    const XlsxWriterLibrary& library_;
    lxw_workbook* workbook_;
    lxw_worksheet* sheet_;
    std::vector<std::string> fields_;
    std::vector<double> widths_;
    std::uint64_t rows_ = 0;
};

}  // namespace

Result<std::unique_ptr<ExportWriter>> xlsx_writer(const std::filesystem::path& path,
                                                  const std::filesystem::path& scratch_directory,
                                                  const std::vector<std::string>& fields) {
    const auto loaded = reports::xlsxwriter_library();
    if (!loaded) return fail(loaded.error());
    const auto& library = **loaded;
    // Kept in a named variable because options.tmpdir only points at its characters; a temporary
    // would be gone before the workbook is created.
    const std::string scratch = scratch_directory.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(scratch.c_str());
    lxw_workbook* workbook = library.workbook_new_opt(path.c_str(), &options);
    if (workbook == nullptr) return fail("the workbook could not be created");
    lxw_worksheet* sheet = library.workbook_add_worksheet(workbook, "Contacts");
    if (sheet == nullptr) {
        // No XlsxWriter owns the workbook yet, so it has to be closed by hand.
        library.workbook_close(workbook);
        return fail("the worksheet could not be added");
    }
    auto writer = std::make_unique<XlsxWriter>(library, workbook, sheet, fields);
    // If the header fails, the writer's destructor closes the workbook on the way out.
    QP_CHECK(writer->header());
    return std::unique_ptr<ExportWriter>(std::move(writer));
}

}  // namespace qp::contacts::detail
