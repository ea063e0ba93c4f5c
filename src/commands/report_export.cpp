/*
 * Turns a campaign and its recipients into a report file and records the export. The format, the
 * campaign and the target path are checked before a read snapshot is opened; the recipients are
 * then counted and streamed through a callback into the writer for the format, which fills a
 * temporary file that replaces the target. The snapshot ends before the export row is inserted,
 * and the audit entry comes last. The small helpers choose the error text for each format and map
 * campaign records to report values.
 */
#include "commands/report_export.hpp"

#include <optional>

#include "campaigns/campaign_store.hpp"
#include "common/fault.hpp"
#include "common/utf8.hpp"
#include "db/atomic_file.hpp"
#include "db/audit_log.hpp"
#include "db/sqlite.hpp"
#include "reports/csv_report.hpp"
#include "reports/pdf_report.hpp"
#include "reports/xlsx_report.hpp"

namespace qp::reports {

namespace {

// What a failure to put the finished file in place answers, per format.
std::string_view finish_failure(std::string_view format) {
    // CSV is the fallback for whatever is not "pdf" or "xlsx". That holds because export_report
    // lets just three lower-case kinds through; a new format needs its own branch here and in
    // write_report.
    if (format == "pdf") return "Unable to save PDF report: ";
    if (format == "xlsx") return "Unable to save XLSX report: ";
    return "Unable to finish CSV report: ";
}

// A path the export may not replace (a link, a folder, a relative path, the application's own files) or
// cannot create is refused before anything is written, with the text of the format's first step.
std::string_view refusal(std::string_view format) {
    // CSV has one text for creating and another for finishing, while PDF and XLSX use their single
    // "Unable to save" text for both.
    return format == "csv" ? "Unable to create CSV report: " : finish_failure(format);
}

// Changes the bytes A to Z and nothing else, whatever the locale, so "PDF" becomes "pdf" and the
// bytes of a multi-byte UTF-8 character stay as they are.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

Status write_report(const std::filesystem::path& file, std::string_view format, const ReportContent& content) {
    if (format == "pdf") return write_pdf(file, content);
    if (format == "xlsx") return write_xlsx(file, file.parent_path(), content);
    return write_csv(file, content);
}

}  // namespace

Json to_json(const ReportExportResult& result) {
    Json json = Json::object();
    json["path"] = result.path;
    json["format"] = result.format;
    json["recipientCount"] = result.recipient_count;
    return json;
}

CampaignReportSummary summary_from_campaign(const campaigns::Campaign& campaign) {
    CampaignReportSummary summary;
    summary.campaign_id = campaign.id;
    summary.name = campaign.name;
    summary.account_label = campaign.account_label;
    summary.status = campaign.status;
    summary.total_recipients = campaign.total_recipients;
    summary.sent = campaign.sent_count;
    summary.failed = campaign.failed_count;
    summary.skipped = campaign.skipped_count;
    summary.start_time = campaign.started_at;
    summary.end_time = campaign.completed_at;
    summary.duration_seconds = duration_between(campaign.started_at, campaign.completed_at);
    // Sent, failed and skipped recipients all count as done: with 6 sent, 1 failed and 1 skipped
    // of 10, completion is worked out from 8 and 10.
    summary.completion_tenths = completion_tenths(campaign.sent_count + campaign.failed_count + campaign.skipped_count,
                                                  campaign.total_recipients);
    summary.interrupted_at = campaign.interrupted_at;
    return summary;
}

CampaignReportSummary summary_from_details(const campaigns::CampaignDetails& details) {
    return summary_from_campaign(details.campaign);
}

RecipientValues recipient_report_values(const campaigns::CampaignRecipient& recipient) {
    std::string username;
    if (recipient.recipient_type == "username") {
        // Drops all leading @ signs and puts one back, so "anna", "@anna" and "@@anna" all give
        // "@anna". An identifier that is empty or holds nothing but @ signs gives a lone "@".
        // Other recipient types keep an empty username.
        const auto name = recipient.recipient_identifier.find_first_not_of('@');
        username = "@" + (name == std::string::npos ? std::string() : recipient.recipient_identifier.substr(name));
    }
    // The last text falls back to the status when there is no error message; a message that is
    // present but empty stays empty.
    return {recipient.display_name, std::move(username), recipient.status, recipient.status_updated_at,
            recipient.error_message.value_or(recipient.status)};
}

Result<ReportExportResult> export_report(const db::Database& database, std::int64_t campaign_id,
                                         const std::string& path, std::string_view format) {
    // The lower-case form is used from here on, so "Pdf" is accepted and is answered and stored as
    // "pdf".
    const std::string kind = lower_ascii(format);
    if (kind != "csv" && kind != "pdf" && kind != "xlsx") return fail("REPORT_FORMAT_UNSUPPORTED");
    const auto campaign = QP_TRY(campaigns::get_campaign(database, campaign_id));
    // A database path without a folder part stands for the current directory. The same folder goes
    // to the target check and to the file replacement.
    const auto data_directory = database.path().has_parent_path() ? database.path().parent_path() : ".";
    if (auto replaceable = db::check_target(data_directory, path); !replaceable) {
        return fail(std::string(refusal(kind)) + replaceable.error());
    }

    // The count and the rows come from one read snapshot, so the PDF's page count, written before its
    // pages, always matches the rows that follow.
    auto connection = QP_TRY(database.connect());
    // A read snapshot: it ends before the export is recorded.
    auto snapshot = db::Transaction::begin(connection);
    if (!snapshot) return fail("Unable to load campaign recipients: " + snapshot.error());
    std::int64_t recipient_count = 0;
    {
        // The inner block destroys the count statement before the same connection is used to read
        // the recipient rows.
        auto counted = connection.prepare("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1");
        if (!counted) return fail("Unable to prepare campaign recipients: " + counted.error());
        counted->bind(1, campaign_id);
        auto stepped = counted->step();
        if (!stepped) return fail("Unable to load campaign recipients: " + stepped.error());
        if (*stepped) recipient_count = counted->int64(0);
    }

    std::int64_t written = 0;
    // The rows are not loaded here: the writer pulls them by calling this function with its sink.
    // It captures the connection and the counter by reference, so the content must not be used
    // after export_report returns.
    ReportContent content{summary_from_campaign(campaign), recipient_count, [&](const RecipientSink& row) -> Status {
                              // Each pass starts the count again, so a writer that goes over 200
                              // recipients twice still leaves 200 and not 400.
                              written = 0;
                              return campaigns::for_each_recipient(
                                  connection, campaign_id, [&](const campaigns::CampaignRecipient& recipient) {
                                      ++written;
                                      return row(recipient_report_values(recipient));
                                  });
                          }};
    // These two tell the failures apart afterwards: a writer's own message is answered unchanged,
    // while a failure of the replacement itself gets a prefix that depends on whether the callback
    // was ever reached.
    std::optional<std::string> writer_failure;
    bool created = false;
    auto replaced = db::replace_file_atomically(data_directory, path, [&](const std::filesystem::path& temporary) {
        created = true;
        auto done = write_report(temporary, kind, content);
        if (!done) writer_failure = done.error();
        return done;
    });
    if (!replaced) {
        if (writer_failure) return fail(*writer_failure);
        // A file that could not even be created (a missing folder) fails at the format's first step.
        return fail(std::string(created ? finish_failure(kind) : refusal(kind)) + replaced.error());
    }
    // The finished file is already in place, so a failed commit is logged and does not fail the
    // export. Without this step the INSERT below would run inside the open snapshot transaction.
    ignore_logged(snapshot->commit(), "Ending the read snapshot of a report export");

    // The repaired path is for the stored row and the answer; the file itself was written under
    // the path as given. The count is the number of rows handed to the writer in its last pass,
    // not the earlier COUNT(*).
    ReportExportResult result{repair_utf8(path, Utf8Repair::EachByte), kind, written};
    {
        auto record = connection.prepare(
            "INSERT INTO report_exports (campaign_id, format, file_path, recipient_count) VALUES (?1, ?2, ?3, ?4)");
        // From here on an error answer does not mean that there is no file: the report already
        // stands at the chosen path.
        if (!record) return fail("Unable to record report export: " + record.error());
        record->bind(1, campaign_id).bind(2, result.format).bind(3, result.path).bind(4, result.recipient_count);
        if (auto inserted = record->run(); !inserted) {
            return fail("Unable to record report export: " + inserted.error());
        }
    }
    // The audit entry leaves out the file path, which is kept in the report_exports row.
    QP_CHECK(db::AuditLog(database).write(
        "report_exported",
        Json{{"campaignId", campaign_id}, {"format", result.format}, {"recipientCount", result.recipient_count}}
            .dump()));
    return result;
}

}  // namespace qp::reports
