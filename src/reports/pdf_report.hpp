// The PDF form of a campaign report, written by our own code: PDF 1.4 with the two standard Helvetica
// fonts, uncompressed page contents and a classic cross-reference table, so the bytes of a report are
// fixed by its data alone. Every page repeats the header and holds up to 34 recipients.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "reports/report_summary.hpp"

namespace qp::reports {

inline constexpr std::int64_t kPdfRowsPerPage = 34;

// Writes the report to `path` page by page, so memory stays that of one page however long the list.
// The only error is "Unable to save PDF report: " and the system's reason.
Status write_pdf(const std::filesystem::path& path, const ReportContent& content);

// Printable ASCII: characters 32 to 126 stay, every other character (and every byte that is not valid
// UTF-8) becomes one "?".
std::string ascii_text(std::string_view text);

// Appends one text line to a page's content: the text reduced to ASCII and escaped for a PDF string,
// in F2 (bold) or F1 at the given place and size.
void pdf_text(std::string& content, int x, int y, int size, bool bold, std::string_view text);

}  // namespace qp::reports
