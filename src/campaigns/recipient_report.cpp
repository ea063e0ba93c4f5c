/*
 * Writes a campaign's recipients to a CSV file and returns the number of rows, the header not
 * counted. The writing is done by a callback that db::replace_file_atomically runs on a temporary
 * path. The callback leaves its stage and any read error in variables of the enclosing function,
 * which choose the error sentence once the replacement has failed.
 */
#include "campaigns/recipient_report.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "campaigns/campaign_queries.hpp"
#include "campaigns/campaign_store.hpp"
#include "db/atomic_file.hpp"
#include "db/files.hpp"
#include "reports/csv_writer.hpp"

namespace qp::campaigns {

namespace {

constexpr const char* kCreateFailed = "Unable to create campaign report: ";
constexpr const char* kWriteFailed = "Unable to write campaign report: ";
constexpr const char* kFinishFailed = "Unable to finish campaign report: ";
constexpr std::size_t kBufferBytes = 64 * 1024;

// Where the replacement stopped, so that its failure is told with the step's own sentence.
enum class Stage { Creating, Writing, Finishing };

}  // namespace

Result<std::int64_t> export_campaign_report(const db::Database& database, std::int64_t campaign_id,
                                            const std::filesystem::path& path) {
    // An unknown campaign must leave the path alone, so it is looked for before anything is written.
    QP_CHECK(get_campaign(database, campaign_id));
    Stage stage = Stage::Creating;
    // Set only when reading the recipients fails; that error is returned without a file sentence
    // in front of it.
    std::optional<std::string> read_error;
    std::int64_t written = 0;
    const auto fill = [&](const std::filesystem::path& temporary) -> Status {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) return fail(db::system_error_text(errno));
        stage = Stage::Writing;
        // Starting with the header means that a campaign without recipients still gets a file,
        // written by the last flush.
        std::string buffer = kReportHeader;
        Status write_status = ok();
        const auto flush = [&]() -> Status {
            if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
                return fail(db::system_error_text(errno));
            }
            buffer.clear();
            return ok();
        };
        auto visited = for_each_recipient(database, campaign_id, [&](const CampaignRecipient& recipient) -> Status {
            // Display names come from imported files and from what Telegram users call themselves.
            buffer += reports::guarded_csv_record(
                {recipient.recipient_identifier, recipient.recipient_type, recipient.display_name, recipient.status,
                 recipient.status_updated_at, recipient.error_message.value_or(""),
                 std::to_string(recipient.retry_count)},
                reports::UsernameCells::Plain);
            ++written;
            if (buffer.size() >= kBufferBytes) {
                // Also kept outside the visitor, so that the checks after the visit can tell a
                // failed write from a failed read.
                write_status = flush();
                return write_status;
            }
            return ok();
        });
        if (visited && write_status) write_status = flush();
        if (!visited && write_status) read_error = visited.error();
        if (read_error || !write_status) {
            std::fclose(file);
            if (read_error) return fail(*read_error);
            return write_status;
        }
        stage = Stage::Finishing;
        const bool flushed = std::fflush(file) == 0;
        // Saved at once, because fclose may change errno.
        const int flush_error = errno;
        // fclose stands first in the condition so that it runs even after a failed flush; the
        // flush's error is then the one reported.
        if (std::fclose(file) != 0 || !flushed) return fail(db::system_error_text(flushed ? errno : flush_error));
        return ok();
    };
    // A database path without a directory part means the current directory.
    const auto data_directory = database.path().has_parent_path() ? database.path().parent_path() : ".";
    if (auto replaced = db::replace_file_atomically(data_directory, path, fill); !replaced) {
        if (read_error) return fail(*read_error);
        // stage keeps its last value, so a failure before fill runs is told as Creating, and one
        // after fill has succeeded as Finishing.
        switch (stage) {
            case Stage::Creating: return fail(kCreateFailed + replaced.error());
            case Stage::Writing: return fail(kWriteFailed + replaced.error());
            case Stage::Finishing: return fail(kFinishFailed + replaced.error());
        }
    }
    return written;
}

}  // namespace qp::campaigns
