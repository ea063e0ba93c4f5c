// How report files are named: a campaign's name made safe for a file name, and the name offered when a
// campaign's report is saved.
#pragma once

#include <string>
#include <string_view>

namespace qp::reports {

// A file-name-safe form of a campaign name: every character outside [A-Za-z0-9_] becomes one "-",
// leading and trailing "-" go, an empty result is "campaign-report", and at most 80 characters remain.
std::string safe_report_name(std::string_view name);

// The extension a report export is written with: "pdf" and "xlsx" exactly as asked, anything else
// (including another case) "csv".
std::string report_extension(std::string_view format);

// The file name offered for saving a campaign's report in a format: "Spring-Sale-2026.pdf".
std::string suggested_report_file_name(std::string_view campaign_name, std::string_view format);

}  // namespace qp::reports
