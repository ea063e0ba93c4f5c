/*
 * Each command here turns its arguments into a dialog description, shows that dialog and answers
 * with what was picked. register_dialog_commands walks the table from entries() and gives the
 * dispatcher one job per row. The job calls the row's factory to build a Chooser, then hands it to
 * run_chooser, which asks the platform and encodes paths, cancel or failure as the result. Only
 * the attachments row also stores its picks in the shell's picked_files, after a successful
 * answer.
 */
#include "commands/dialog_commands.hpp"

#include <ctime>

#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "common/clock.hpp"
#include "reports/file_names.hpp"
#include "state/app_state.hpp"

namespace qp::commands {
namespace {

using platform::DialogKind;
using platform::DialogRequest;
using platform::FileFilter;

// The colon is added here, so callers pass the bare code and run_chooser can append a reason
// directly: "EXPORT_DIALOG_FAILED" becomes "EXPORT_DIALOG_FAILED:". The unavailable error gets no
// colon because it is answered as it stands.
Chooser make(DialogKind kind, FileFilter filter, std::optional<std::string> suggested_name,
             std::string unavailable_error, std::string failure_code) {
    Chooser chooser;
    chooser.request.kind = kind;
    chooser.request.filter = std::move(filter);
    chooser.request.suggested_name = std::move(suggested_name);
    chooser.unavailable_error = std::move(unavailable_error);
    chooser.failure_prefix = std::move(failure_code) + ":";
    return chooser;
}

// A report's filter follows the extension its format is written with.
FileFilter report_filter(std::string_view extension) {
    if (extension == "pdf") return {"PDF report", {"pdf"}};
    if (extension == "xlsx") return {"Excel workbook", {"xlsx"}};
    return {"CSV report", {"csv"}};
}

// The other filters chosen by a format compare the format exactly; anything unknown falls to CSV.
FileFilter contact_filter(std::string_view format) {
    // The first extension of the chosen filter also ends the suggested file name, so each list
    // needs at least one entry. Because the compare is exact, "txt" leads to contacts.txt but
    // "XLSX" leads to contacts.csv.
    if (format == "xlsx") return {"Excel workbook", {"xlsx"}};
    if (format == "txt") return {"Text file", {"txt"}};
    if (format == "json") return {"JSON file", {"json"}};
    return {"CSV file", {"csv"}};
}

// Unlike contacts, members have no text form here, so "txt" falls through to CSV.
FileFilter group_member_filter(std::string_view format) {
    if (format == "xlsx") return {"Excel workbook", {"xlsx"}};
    if (format == "json") return {"JSON file", {"json"}};
    return {"CSV file", {"csv"}};
}

// Shared by the audience and contact import dialogs, so a change here alters both. The username
// dialog keeps its own shorter list.
const std::vector<std::string> kSpreadsheetAndText{"xlsx", "xls", "ods", "csv", "txt", "tsv"};

using ChooserFactory = std::function<Result<Chooser>(const Args&)>;

struct Entry {
    const char* name;
    // Goes to the dispatcher as the abnormal code, and repeats the code in the chooser's failure
    // prefix. A throw outside run_chooser, such as in the factory or while remembering picks, is
    // thus answered with the same prefix as a dialog failure.
    const char* failure_code;
    ChooserFactory factory;
    // The attachment picks are remembered: they are the only files the chat workspace may send.
    bool remembers_picks = false;
};

// Names must exist in the application's command table with the blocking-pool mode, or registration
// aborts at start. Factories run once per invocation, so the backup name takes the date of the
// call and not of the registration.
std::vector<Entry> entries() {
    return {
        {"choose_backup_destination", "BACKUP_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return backup_destination_chooser(Clock::real()->system_now()); }},
        {"choose_restore_backup_file", "RESTORE_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return restore_backup_chooser(); }},
        {"choose_report_export_file", "REPORT_EXPORT_DIALOG_FAILED",
         [](const Args& args) -> Result<Chooser> {
             // A missing or mistyped argument returns from the factory here, before a dialog is
             // shown. The name is read first, so its error is reported when both are bad.
             auto name = QP_TRY(args.text("campaignName"));
             auto format = QP_TRY(args.text("format"));
             return report_export_chooser(name, format);
         }},
        {"choose_campaign_report_file", "CAMPAIGN_REPORT_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return campaign_report_chooser(); }},
        {"choose_campaign_attachments", "CAMPAIGN_ATTACHMENT_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return campaign_attachments_chooser(); }, true},
        {"choose_campaign_audience_file", "CAMPAIGN_AUDIENCE_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return campaign_audience_chooser(); }},
        {"choose_contact_export_file", "EXPORT_DIALOG_FAILED",
         [](const Args& args) -> Result<Chooser> { return contact_export_chooser(QP_TRY(args.text("format"))); }},
        {"choose_contact_import_file", "IMPORT_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return contact_import_chooser(); }},
        {"choose_group_member_export_file", "GROUP_EXPORT_DIALOG_FAILED",
         [](const Args& args) -> Result<Chooser> { return group_member_export_chooser(QP_TRY(args.text("format"))); }},
        {"choose_username_validation_file", "USERNAME_DIALOG_FAILED",
         [](const Args&) -> Result<Chooser> { return username_file_chooser(); }},
    };
}

}  // namespace

// The date is taken in UTC, so near midnight it can differ from the user's local day.
Chooser backup_destination_chooser(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // gmtime_r fills the caller's own struct. Plain gmtime uses a shared static buffer, which
    // would not suit jobs on a pool of threads.
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from zero, hence the two additions. Padding keeps names
    // sortable by date: tm_mon 0 and tm_mday 5 give "01-05".
    const std::string date = fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return make(DialogKind::Save, {"QuillPoster backup", {"qpbbackup"}}, "quillposter-backup-" + date + ".qpbbackup",
                "BACKUP_PATH_UNAVAILABLE", "BACKUP_DIALOG_FAILED");
}

Chooser restore_backup_chooser() {
    return make(DialogKind::OpenOne, {"QuillPoster backup", {"qpbbackup", "sqlite3"}}, std::nullopt,
                "RESTORE_PATH_UNAVAILABLE", "RESTORE_DIALOG_FAILED");
}

Chooser report_export_chooser(std::string_view campaign_name, std::string_view format) {
    // The filter is picked from the extension report_extension returns, while the suggested name
    // is built from the format itself.
    return make(DialogKind::Save, report_filter(reports::report_extension(format)),
                reports::suggested_report_file_name(campaign_name, format), "REPORT_EXPORT_PATH_UNAVAILABLE",
                "REPORT_EXPORT_DIALOG_FAILED");
}

Chooser campaign_report_chooser() {
    return make(DialogKind::Save, {"CSV report", {"csv"}}, "campaign-report.csv", "CAMPAIGN_REPORT_PATH_UNAVAILABLE",
                "CAMPAIGN_REPORT_DIALOG_FAILED");
}

Chooser campaign_attachments_chooser() {
    // The one chooser that uses OpenMany, which makes run_chooser answer with an array.
    return make(DialogKind::OpenMany,
                {"Telegram files",
                 {"jpg", "jpeg", "png", "webp", "gif", "mp4", "mov", "pdf", "doc", "docx", "xls", "xlsx", "zip", "mp3",
                  "m4a", "ogg", "wav", "flac"}},
                std::nullopt, "CAMPAIGN_ATTACHMENT_PATH_UNAVAILABLE", "CAMPAIGN_ATTACHMENT_DIALOG_FAILED");
}

Chooser campaign_audience_chooser() {
    return make(DialogKind::OpenOne, {"Audience files", kSpreadsheetAndText}, std::nullopt,
                "CAMPAIGN_AUDIENCE_PATH_UNAVAILABLE", "CAMPAIGN_AUDIENCE_DIALOG_FAILED");
}

Chooser contact_export_chooser(std::string_view format) {
    FileFilter filter = contact_filter(format);
    // Must come before the filter is moved into make, since it reads the extension from it.
    std::string suggested = "contacts." + filter.extensions.front();
    return make(DialogKind::Save, std::move(filter), std::move(suggested), "EXPORT_FILE_PATH_UNAVAILABLE",
                "EXPORT_DIALOG_FAILED");
}

Chooser contact_import_chooser() {
    return make(DialogKind::OpenOne, {"Contact files", kSpreadsheetAndText}, std::nullopt,
                "IMPORT_FILE_PATH_UNAVAILABLE", "IMPORT_DIALOG_FAILED");
}

Chooser group_member_export_chooser(std::string_view format) {
    FileFilter filter = group_member_filter(format);
    std::string suggested = "telegram-group-members." + filter.extensions.front();
    return make(DialogKind::Save, std::move(filter), std::move(suggested), "GROUP_EXPORT_FILE_PATH_UNAVAILABLE",
                "GROUP_EXPORT_DIALOG_FAILED");
}

Chooser username_file_chooser() {
    return make(DialogKind::OpenOne, {"Username files", {"xlsx", "xls", "csv", "txt"}}, std::nullopt,
                "USERNAME_FILE_PATH_UNAVAILABLE", "USERNAME_DIALOG_FAILED");
}

Result<Json> run_chooser(platform::Dialogs* dialogs, const Chooser& chooser) {
    const bool many = chooser.request.kind == DialogKind::OpenMany;
    try {
        // A missing dialog facility is an ordinary failure answer, so the commands can be
        // registered and called without a shell.
        if (dialogs == nullptr) return fail(chooser.failure_prefix + "the dialog facility is not available");
        auto chosen = dialogs->ask(chooser.request);
        if (!chosen) return fail(chooser.failure_prefix + chosen.error());
        // An empty list means the user cancelled, which is a success. An empty path inside the
        // list is different and fails below.
        if (chosen->empty()) return many ? Json::array() : Json(nullptr);
        Json paths = Json::array();
        for (const auto& path : *chosen) {
            // The first entry that is not a local file ends the dialog; the others are dropped.
            if (path.empty()) return fail(chooser.unavailable_error);
            // A native path is plain bytes while JSON text is UTF-8, so it is converted before it
            // goes into the answer.
            paths.push_back(lossy_utf8(path.native()));
            // A single-file dialog uses just the first path: "/a" and "/b" give "/a". As the list
            // is not empty here, front() below has an element.
            if (!many) break;
        }
        return many ? paths : paths.front();
    } catch (const std::exception& error) {
        return fail(chooser.failure_prefix + error.what());
    } catch (...) {
        return fail(chooser.failure_prefix + "the dialog ended abnormally");
    }
}

void register_dialog_commands(Dispatcher& dispatcher) {
    for (auto& entry : entries()) {
        // The table is a temporary that is gone after the loop, so the job captures copies of the
        // factory and the flag instead of a reference to the row.
        ChooserFactory factory = entry.factory;
        const bool remembers_picks = entry.remembers_picks;
        dispatcher.add(
            entry.name, Mode::BlockingPool,
            [factory, remembers_picks](const state::AppState& state, const Args& args) -> Result<Json> {
                auto chooser = QP_TRY(factory(args));
                auto answer = run_chooser(state.shell != nullptr ? state.shell->dialogs : nullptr, chooser);
                // A failure is skipped, and a cancelled dialog yields an empty array that adds
                // nothing. What is remembered is the exact text the page receives, so a later
                // lookup can use the same string.
                if (answer && remembers_picks && answer->is_array() && state.shell != nullptr &&
                    state.shell->picked_files != nullptr) {
                    for (const auto& path : *answer) state.shell->picked_files->remember(path.get<std::string>());
                }
                return answer;
            },
            entry.failure_code);
    }
}

}  // namespace qp::commands
