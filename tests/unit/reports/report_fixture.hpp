// Reports built from plain values, for the writers' tests: a summary and recipients held in memory and
// streamed the way the export streams them from the store.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reports/report_summary.hpp"

namespace qp::reports::test {

struct MemoryReport {
    CampaignReportSummary summary;
    std::vector<RecipientValues> recipients;

    ReportContent content() const {
        return ReportContent{summary, static_cast<std::int64_t>(recipients.size()),
                             [this](const RecipientSink& row) -> Status {
                                 for (const auto& values : recipients) QP_CHECK(row(values));
                                 return ok();
                             }};
    }
};

// A completed campaign of `count` recipients named "Recipient 1", "Recipient 2", ...
inline MemoryReport numbered_report(int count) {
    MemoryReport report;
    report.summary.campaign_id = 7;
    report.summary.name = "Spring Sale";
    report.summary.status = "partially_completed";
    report.summary.total_recipients = count;
    report.summary.sent = count > 0 ? count - 1 : 0;
    report.summary.failed = count > 0 ? 1 : 0;
    report.summary.start_time = "2026-03-01 10:00:00";
    report.summary.end_time = "2026-03-01 11:02:05";
    report.summary.duration_seconds = 3725;
    report.summary.completion_tenths = count > 0 ? 1000 : 0;
    for (int i = 1; i <= count; ++i) {
        report.recipients.push_back({"Recipient " + std::to_string(i), "", "sent", "2026-03-01 10:30:00", "sent"});
    }
    return report;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qp::reports::test
