/*
 * Answers one page of the campaign report list from SQLite and turns it into JSON. list_reports
 * normalises the query, then runs three statements on one connection: the match count, the rows of
 * the page and the totals. All three share one FROM and WHERE text, so the pager and the totals
 * use the same filter as the rows. A failure at any step returns an error instead of a partly
 * filled page.
 */
#include "reports/report_list.hpp"

#include <algorithm>
#include <limits>

#include "common/utf8.hpp"

namespace qp::reports {

namespace {

// One fixed filter for the count, the rows and the totals; the search and the status are bound, never
// pasted in.
#define QP_REPORT_FROM                                                                                      \
    " FROM campaigns c LEFT JOIN telegram_accounts a ON a.id = c.account_id WHERE (?1 = '' OR c.name LIKE " \
    "'%' || ?1 || '%' OR a.local_label LIKE '%' || ?1 || '%') AND (?2 = '' OR c.status = ?2)"

// An empty ?1 or ?2 switches its condition off, so both must be bound even when unused: left NULL,
// the condition is never true and no campaign matches. The LEFT JOIN keeps campaigns without an
// account, which can still match by name.
constexpr const char* kCount = "SELECT COUNT(*)" QP_REPORT_FROM;
// Julian day numbers are doubles: 90 seconds come out as 89.99999..., which a bare truncation would show
// as 89. Rounding to the millisecond first keeps whole seconds whole and still truncates a fraction.
constexpr const char* kRows =
    "SELECT c.id, c.name, COALESCE(a.local_label, ''), c.status, c.total_recipients, c.sent_count, c.failed_count, "
    "c.skipped_count, c.started_at, c.completed_at, CASE WHEN c.started_at IS NULL THEN NULL ELSE MAX(0, "
    "CAST(ROUND((julianday(COALESCE(c.completed_at, CURRENT_TIMESTAMP)) - julianday(c.started_at)) * 86400, 3) AS "
    "INTEGER)) END, c.interrupted_at, (SELECT MAX(created_at) FROM report_exports e WHERE e.campaign_id = c.id)" QP_REPORT_FROM
    " ORDER BY COALESCE(c.completed_at, c.started_at, c.created_at) DESC LIMIT ?3 OFFSET ?4";
// SUM over no rows is NULL in SQL, so COALESCE keeps the totals of an empty selection at 0.
constexpr const char* kTotals =
    "SELECT COUNT(*), COALESCE(SUM(c.total_recipients), 0), COALESCE(SUM(c.sent_count), 0), "
    "COALESCE(SUM(c.failed_count), 0), COALESCE(SUM(c.skipped_count), 0)" QP_REPORT_FROM;

#undef QP_REPORT_FROM

// Columns are read by position, so the indexes must follow the SELECT list of kRows; a column
// inserted there shifts those after it.
CampaignReportSummary read_row(const db::Statement& row) {
    CampaignReportSummary summary;
    summary.campaign_id = row.int64(0);
    summary.name = row.text(1);
    summary.account_label = row.text(2);
    summary.status = row.text(3);
    summary.total_recipients = row.int64(4);
    summary.sent = row.int64(5);
    summary.failed = row.int64(6);
    summary.skipped = row.int64(7);
    summary.start_time = row.optional_text(8);
    summary.end_time = row.optional_text(9);
    summary.duration_seconds = row.optional_int64(10);
    // Failed and skipped recipients count as processed. Using the same function as the totals
    // keeps the rounding equal: 2 processed of 3 give 667.
    summary.completion_tenths =
        completion_tenths(summary.sent + summary.failed + summary.skipped, summary.total_recipients);
    summary.interrupted_at = row.optional_text(11);
    summary.last_exported_at = row.optional_text(12);
    return summary;
}

}  // namespace

Json to_json(const ReportPage& page) {
    Json overview = Json::object();
    overview["totalCampaigns"] = page.overview.total_campaigns;
    overview["totalRecipients"] = page.overview.total_recipients;
    overview["sent"] = page.overview.sent;
    overview["failed"] = page.overview.failed;
    overview["skipped"] = page.overview.skipped;
    overview["averageCompletion"] = tenths_number(page.overview.average_completion_tenths);
    Json items = Json::array();
    for (const auto& item : page.items) items.push_back(to_json(item));
    Json json = Json::object();
    json["overview"] = std::move(overview);
    json["items"] = std::move(items);
    json["total"] = page.total;
    json["page"] = page.page;
    json["pageSize"] = page.page_size;
    json["pageCount"] = page.page_count;
    return json;
}

Result<ReportPage> list_reports(const db::Database& database, const ReportQuery& query) {
    auto connection = QP_TRY(database.connect());
    ReportPage page;
    // The zero defaults of ReportQuery land on page 1 with 10 rows. A page past the end is not
    // pulled back: it returns no items, with total and overview still filled.
    page.page = std::max<std::int64_t>(query.page, 1);
    page.page_size = std::clamp<std::int64_t>(query.page_size, 10, 100);
    // An offset beyond 64 bits is far past any row: the page is simply empty.
    std::int64_t offset = 0;
    // Page 3 of 25 rows skips 50. On overflow the builtin stores the wrapped product, which can be
    // negative, and SQLite reads a negative OFFSET as 0, so the first rows would appear.
    if (__builtin_mul_overflow(page.page_size, page.page - 1, &offset)) offset = std::numeric_limits<std::int64_t>::max();
    const std::string search = trim_white_space(query.search);
    const std::string status = trim_white_space(query.status);

    {
        auto count = connection.prepare(kCount);
        if (!count) return fail("Unable to count campaign reports: " + count.error());
        count->bind(1, search).bind(2, status);
        auto stepped = count->step();
        if (!stepped) return fail("Unable to count campaign reports: " + stepped.error());
        page.total = *stepped ? count->int64(0) : 0;
    }
    {
        auto rows = connection.prepare(kRows);
        if (!rows) return fail("Unable to prepare campaign reports: " + rows.error());
        rows->bind(1, search).bind(2, status).bind(3, page.page_size).bind(4, offset);
        if (rows->bind_error()) return fail("Unable to load campaign reports: " + *rows->bind_error());
        while (true) {
            auto stepped = rows->step();
            if (!stepped) return fail("Unable to decode campaign reports: " + stepped.error());
            if (!*stepped) break;
            page.items.push_back(read_row(*rows));
        }
    }
    {
        auto totals = connection.prepare(kTotals);
        if (!totals) return fail("Unable to load report totals: " + totals.error());
        totals->bind(1, search).bind(2, status);
        auto stepped = totals->step();
        if (!stepped) return fail("Unable to load report totals: " + stepped.error());
        if (*stepped) {
            auto& overview = page.overview;
            overview.total_campaigns = totals->int64(0);
            overview.total_recipients = totals->int64(1);
            overview.sent = totals->int64(2);
            overview.failed = totals->int64(3);
            overview.skipped = totals->int64(4);
            // Weighted by recipients, not a mean of the campaigns' percentages: 10 of 10 and 0 of
            // 90 give 100 tenths (10.0 %), not 50 %.
            overview.average_completion_tenths = completion_tenths(
                overview.sent + overview.failed + overview.skipped, overview.total_recipients);
        }
    }
    // Rounds up, so a last partial page counts: 41 matches at 10 a page give 50 / 10 = 5, and 40
    // give 49 / 10 = 4.
    page.page_count = page.total == 0 ? 0 : (page.total + page.page_size - 1) / page.page_size;
    return page;
}

}  // namespace qp::reports
