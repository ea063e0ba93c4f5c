/*
 * Pins down what each file dialog asks for and how its outcome becomes a command's answer. A
 * Chooser bundles the dialog request with the two error texts of its command; the first tests
 * compare these fields with a table, and the later ones pass choosers to run_chooser with scripted
 * dialogs. There a selection turns into a path, a list or null, and a failure into an error that
 * starts with the command's own prefix. No real dialog opens.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/dialog_commands.hpp"
#include "platform/recording_desktop.hpp"

namespace qp::commands {
namespace {

using platform::DialogKind;
namespace fs = std::filesystem;

// The format argument picks filter, extension and suggested name together, and a format the
// command does not offer ends up as CSV. Extensions are compared in order, so rearranging a filter
// list fails here too.
TEST(Choosers, each_command_offers_its_filter_name_and_errors) {
    struct Case {
        const char* name;
        Chooser chooser;
        DialogKind kind;
        const char* filter;
        std::vector<std::string> extensions;
        // Empty for the dialogs that open files; the ones that save propose a name.
        std::optional<std::string> suggested;
        const char* unavailable;
        const char* failure;
    };
    const std::vector<std::string> tables{"xlsx", "xls", "ods", "csv", "txt", "tsv"};
    // Formats match by exact case: "pdf" gives a PDF report, "PDF" a CSV one. The offers differ by
    // command, so "txt" is a text file for contacts but falls back to CSV for group members. In
    // report names spaces become hyphens and the "!" is dropped, giving "Spring-Sale-2026"; "春季"
    // leaves nothing usable, so the name is "campaign-report".
    const std::vector<Case> cases{
        {"restore", restore_backup_chooser(), DialogKind::OpenOne, "QuillPoster backup", {"qpbbackup", "sqlite3"},
         std::nullopt, "RESTORE_PATH_UNAVAILABLE", "RESTORE_DIALOG_FAILED:"},
        {"report pdf", report_export_chooser("Spring Sale 2026!", "pdf"), DialogKind::Save, "PDF report", {"pdf"},
         "Spring-Sale-2026.pdf", "REPORT_EXPORT_PATH_UNAVAILABLE", "REPORT_EXPORT_DIALOG_FAILED:"},
        {"report PDF falls back", report_export_chooser("Spring Sale 2026!", "PDF"), DialogKind::Save, "CSV report",
         {"csv"}, "Spring-Sale-2026.csv", "REPORT_EXPORT_PATH_UNAVAILABLE", "REPORT_EXPORT_DIALOG_FAILED:"},
        {"report xlsx", report_export_chooser("春季", "xlsx"), DialogKind::Save, "Excel workbook", {"xlsx"},
         "campaign-report.xlsx", "REPORT_EXPORT_PATH_UNAVAILABLE", "REPORT_EXPORT_DIALOG_FAILED:"},
        {"report json", report_export_chooser("x", "json"), DialogKind::Save, "CSV report", {"csv"}, "x.csv",
         "REPORT_EXPORT_PATH_UNAVAILABLE", "REPORT_EXPORT_DIALOG_FAILED:"},
        {"campaign report", campaign_report_chooser(), DialogKind::Save, "CSV report", {"csv"}, "campaign-report.csv",
         "CAMPAIGN_REPORT_PATH_UNAVAILABLE", "CAMPAIGN_REPORT_DIALOG_FAILED:"},
        {"attachments", campaign_attachments_chooser(), DialogKind::OpenMany, "Telegram files",
         {"jpg", "jpeg", "png", "webp", "gif", "mp4", "mov", "pdf", "doc", "docx", "xls", "xlsx", "zip", "mp3", "m4a",
          "ogg", "wav", "flac"},
         std::nullopt, "CAMPAIGN_ATTACHMENT_PATH_UNAVAILABLE", "CAMPAIGN_ATTACHMENT_DIALOG_FAILED:"},
        {"audience", campaign_audience_chooser(), DialogKind::OpenOne, "Audience files", tables, std::nullopt,
         "CAMPAIGN_AUDIENCE_PATH_UNAVAILABLE", "CAMPAIGN_AUDIENCE_DIALOG_FAILED:"},
        {"contacts json", contact_export_chooser("json"), DialogKind::Save, "JSON file", {"json"}, "contacts.json",
         "EXPORT_FILE_PATH_UNAVAILABLE", "EXPORT_DIALOG_FAILED:"},
        {"contacts txt", contact_export_chooser("txt"), DialogKind::Save, "Text file", {"txt"}, "contacts.txt",
         "EXPORT_FILE_PATH_UNAVAILABLE", "EXPORT_DIALOG_FAILED:"},
        {"contacts xlsx", contact_export_chooser("xlsx"), DialogKind::Save, "Excel workbook", {"xlsx"},
         "contacts.xlsx", "EXPORT_FILE_PATH_UNAVAILABLE", "EXPORT_DIALOG_FAILED:"},
        {"contacts pdf falls back", contact_export_chooser("pdf"), DialogKind::Save, "CSV file", {"csv"},
         "contacts.csv", "EXPORT_FILE_PATH_UNAVAILABLE", "EXPORT_DIALOG_FAILED:"},
        {"contact import", contact_import_chooser(), DialogKind::OpenOne, "Contact files", tables, std::nullopt,
         "IMPORT_FILE_PATH_UNAVAILABLE", "IMPORT_DIALOG_FAILED:"},
        {"members txt falls back", group_member_export_chooser("txt"), DialogKind::Save, "CSV file", {"csv"},
         "telegram-group-members.csv", "GROUP_EXPORT_FILE_PATH_UNAVAILABLE", "GROUP_EXPORT_DIALOG_FAILED:"},
        {"members json", group_member_export_chooser("json"), DialogKind::Save, "JSON file", {"json"},
         "telegram-group-members.json", "GROUP_EXPORT_FILE_PATH_UNAVAILABLE", "GROUP_EXPORT_DIALOG_FAILED:"},
        {"members xlsx", group_member_export_chooser("xlsx"), DialogKind::Save, "Excel workbook", {"xlsx"},
         "telegram-group-members.xlsx", "GROUP_EXPORT_FILE_PATH_UNAVAILABLE", "GROUP_EXPORT_DIALOG_FAILED:"},
        {"usernames", username_file_chooser(), DialogKind::OpenOne, "Username files", {"xlsx", "xls", "csv", "txt"},
         std::nullopt, "USERNAME_FILE_PATH_UNAVAILABLE", "USERNAME_DIALOG_FAILED:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chooser.request.kind, c.kind);
        EXPECT_EQ(c.chooser.request.filter.name, c.filter);
        EXPECT_EQ(c.chooser.request.filter.extensions, c.extensions);
        EXPECT_EQ(c.chooser.request.suggested_name, c.suggested);
        EXPECT_EQ(c.chooser.unavailable_error, c.unavailable);
        EXPECT_EQ(c.chooser.failure_prefix, c.failure);
    }
}

TEST(Choosers, backup_name_carries_the_utc_date_whatever_the_local_zone) {
    // 2026-03-05 23:30 UTC is already 2026-03-06 in Kuala Lumpur (UTC+8).
    const char* previous = std::getenv("TZ");
    // The text is copied because the setenv call below may invalidate the pointer that getenv
    // returned.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "Asia/Kuala_Lumpur", 1);
    // Makes the C library read TZ again, so that local time conversions use the new zone.
    tzset();
    // Local time here is 07:30 on the 6th, so a name built from local time would carry 2026-03-06
    // and fail the check below.
    const auto at = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(23) + std::chrono::minutes(30);
    const Chooser chooser = backup_destination_chooser(at);
    // The zone is put back before the checks, and a TZ that was not set is removed rather than
    // left empty, since an empty value is not the same as none.
    if (previous != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(chooser.request.kind, DialogKind::Save);
    EXPECT_EQ(chooser.request.filter.name, "QuillPoster backup");
    EXPECT_EQ(chooser.request.filter.extensions, std::vector<std::string>{"qpbbackup"});
    EXPECT_EQ(chooser.request.suggested_name, "quillposter-backup-2026-03-05.qpbbackup");
    EXPECT_EQ(chooser.unavailable_error, "BACKUP_PATH_UNAVAILABLE");
    EXPECT_EQ(chooser.failure_prefix, "BACKUP_DIALOG_FAILED:");
}

using Answer = Result<std::vector<fs::path>>;

// An empty selection means the user cancelled: null for a dialog that yields one path, an empty
// list for one that yields many. An empty path inside the selection stands for something that is
// not a local file, and gives the unavailable error instead.
TEST(RunChooser, answers_paths_null_or_lists_by_dialog_kind) {
    struct Case {
        const char* name;
        Chooser chooser;
        Answer answer;
        Result<Json> expected;
    };
    // One entry without a local path fails the whole selection, even though "/ok.png" before it is
    // usable. In the invalid UTF-8 case each bad byte is replaced by itself: \xff and \xfe become
    // two U+FFFD, each written EF BF BD. The failure prefix already ends in a colon, so the reason
    // follows it directly.
    const std::vector<Case> cases{
        {"open chosen", restore_backup_chooser(), std::vector<fs::path>{"/tmp/a b.qpbbackup"}, Json("/tmp/a b.qpbbackup")},
        {"open cancelled", restore_backup_chooser(), std::vector<fs::path>{}, Json(nullptr)},
        {"save chosen", campaign_report_chooser(), std::vector<fs::path>{"/tmp/r.csv"}, Json("/tmp/r.csv")},
        {"save cancelled", campaign_report_chooser(), std::vector<fs::path>{}, Json(nullptr)},
        {"many chosen in order", campaign_attachments_chooser(), std::vector<fs::path>{"/b.png", "/a.pdf"},
         Json::array({"/b.png", "/a.pdf"})},
        {"many cancelled is an empty list", campaign_attachments_chooser(), std::vector<fs::path>{}, Json::array()},
        {"not a local file", contact_import_chooser(), std::vector<fs::path>{fs::path()},
         fail("IMPORT_FILE_PATH_UNAVAILABLE")},
        {"many with a non-local entry", campaign_attachments_chooser(),
         std::vector<fs::path>{"/ok.png", fs::path(), "/late.png"}, fail("CAMPAIGN_ATTACHMENT_PATH_UNAVAILABLE")},
        {"invalid UTF-8 becomes U+FFFD", username_file_chooser(), std::vector<fs::path>{"/tmp/n\xff\xfe.csv"},
         Json("/tmp/n\xEF\xBF\xBD\xEF\xBF\xBD.csv")},
        {"facility failure", contact_export_chooser("csv"), fail("portal vanished"), fail("EXPORT_DIALOG_FAILED:portal vanished")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the request count below from including earlier cases.
        platform::RecordingDialogs dialogs;
        dialogs.push_answer(c.answer);
        EXPECT_EQ(run_chooser(&dialogs, c.chooser), c.expected);
        // The dialog must be asked exactly once; the fatal check also guards the [0] below.
        ASSERT_EQ(dialogs.requests().size(), 1u);
        EXPECT_EQ(dialogs.requests()[0].filter.name, c.chooser.request.filter.name);
        EXPECT_EQ(dialogs.requests()[0].suggested_name, c.chooser.request.suggested_name);
    }
}

// Fails by throwing where the scripted dialogs return an error, so run_chooser has to catch the
// exception and report its text like any other reason.
class ThrowingDialogs final : public platform::Dialogs {
public:
    Answer ask(const platform::DialogRequest&) override { throw std::runtime_error("dialog thread died"); }
};

TEST(RunChooser, a_failed_job_answers_the_commands_prefix_and_reason) {
    ThrowingDialogs throwing;
    EXPECT_EQ(run_chooser(&throwing, group_member_export_chooser("csv")),
              Result<Json>(fail("GROUP_EXPORT_DIALOG_FAILED:dialog thread died")));
    // With no dialogs object at all the answer must still be an error, not a crash.
    const auto missing = run_chooser(nullptr, backup_destination_chooser(std::chrono::system_clock::now()));
    ASSERT_FALSE(missing);
    // rfind with position 0 can match only at the start, so this is a prefix test; the wording
    // after the prefix is left open.
    EXPECT_EQ(missing.error().rfind("BACKUP_DIALOG_FAILED:", 0), 0u);
}

}  // namespace
}  // namespace qp::commands
