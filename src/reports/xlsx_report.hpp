// The XLSX form of a campaign report: a "Summary" sheet of the ten label and value pairs and a
// "Recipients" sheet of one row per recipient. Every cell is plain text, so nothing a recipient typed
// turns into a number, a date or a formula in the operator's spreadsheet program.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "reports/report_summary.hpp"

namespace qp::reports {

// Writes the workbook to `path`. Rows go to disk as they are written (the library's constant-memory
// mode, its scratch files in `scratch_directory`), so a long list costs no more memory than a short one.
// Each failure answers its step's text ("Unable to write XLSX recipient: ..."); after one, whatever is at
// `path` is the caller's to discard.
Status write_xlsx(const std::filesystem::path& path, const std::filesystem::path& scratch_directory,
                  const ReportContent& content);

}  // namespace qp::reports
