// Exporting one campaign's report as CSV, PDF or XLSX to a path the operator chose, recorded in
// `report_exports` and the audit log. It joins the campaign records with the report writers, which know
// nothing of campaigns, so it lives with the commands that use both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "campaigns/campaign.hpp"
#include "campaigns/campaign_queries.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "reports/report_summary.hpp"

namespace qp::reports {

struct ReportExportResult {
    std::string path;
    std::string format;
    std::int64_t recipient_count = 0;
};

Json to_json(const ReportExportResult& result);

// The report's summary of a campaign record. The duration here needs both stored times; a campaign still
// running has none (the report list counts it up to now instead).
CampaignReportSummary summary_from_campaign(const campaigns::Campaign& campaign);
CampaignReportSummary summary_from_details(const campaigns::CampaignDetails& details);

// The five texts every format prints for a recipient.
RecipientValues recipient_report_values(const campaigns::CampaignRecipient& recipient);

// Checks the format ("REPORT_FORMAT_UNSUPPORTED" before anything is read), reads the campaign, writes
// the file in place of whatever was at the path only once it is complete, then records the export.
Result<ReportExportResult> export_report(const db::Database& database, std::int64_t campaign_id,
                                         const std::string& path, std::string_view format);

}  // namespace qp::reports
