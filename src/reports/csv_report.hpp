// The CSV form of a campaign report: the ten summary pairs, a separator line, the headings and one line
// per recipient. UTF-8 without a byte order mark, line feeds only, quotes only where a field needs them.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "reports/report_summary.hpp"

namespace qp::reports {

// Writes the report to `path` through an 8 KiB buffer, row by row as the rows arrive. Each failure
// answers its step's text ("Unable to write CSV recipient: ..."); a failing read of the rows answers the
// reader's own error.
Status write_csv(const std::filesystem::path& path, const ReportContent& content);

}  // namespace qp::reports
