// The report list: one summary row per campaign, in any status, with totals over every campaign the
// filter matches. It only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "reports/report_summary.hpp"

namespace qp::reports {

struct ReportQuery {
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    std::string search;
    std::string status;
};

struct ReportOverview {
    std::int64_t total_campaigns = 0;
    std::int64_t total_recipients = 0;
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    // Processed over all matching recipients, in tenths of a percent.
    std::int64_t average_completion_tenths = 0;
};

struct ReportPage {
    ReportOverview overview;
    std::vector<CampaignReportSummary> items;
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t page_size = 10;
    std::int64_t page_count = 0;
};

Json to_json(const ReportPage& page);

Result<ReportPage> list_reports(const db::Database& database, const ReportQuery& query);

}  // namespace qp::reports
