#include "reports/file_names.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace qp::reports {

std::string safe_report_name(std::string_view name) {
    std::string safe;
    for (std::size_t i = 0; i < name.size();) {
        // A byte that starts no valid character counts as one character of its own.
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(name, i), 1);
        const char c = name[i];
        const bool kept = length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        safe += kept ? c : '-';
        i += length;
    }
    const auto first = safe.find_first_not_of('-');
    if (first == std::string::npos) return "campaign-report";
    const auto last = safe.find_last_not_of('-');
    // Only ASCII remains, so 80 bytes are 80 characters.
    return safe.substr(first, std::min<std::size_t>(last - first + 1, 80));
}

std::string report_extension(std::string_view format) {
    if (format == "pdf" || format == "xlsx") return std::string(format);
    return "csv";
}

std::string suggested_report_file_name(std::string_view campaign_name, std::string_view format) {
    return safe_report_name(campaign_name) + "." + report_extension(format);
}

}  // namespace qp::reports
