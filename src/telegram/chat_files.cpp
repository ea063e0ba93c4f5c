// Downloading the file of a chat message: one synchronous downloadFile, whose answer TDLib gives only once
// the download has ended, for better or worse.
#include "telegram/telegram_service.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

constexpr const char* kDownloadIncomplete = "CHAT_FILE_DOWNLOAD_INCOMPLETE";
// TDLib's middle priority: the operator is waiting for this file, but other downloads need not stop.
constexpr int kDownloadPriority = 32;

}  // namespace

Result<std::string> TelegramService::download_chat_file(std::int64_t account_id, std::int64_t file_id) const {
    // Offset 0 with limit 0 asks for the whole file.
    const auto answer = QP_TRY(request(account_id, Json{{"@type", "downloadFile"},
                                                        {"file_id", file_id},
                                                        {"priority", kDownloadPriority},
                                                        {"offset", 0},
                                                        {"limit", 0},
                                                        {"synchronous", true}}));
    // A cancelled or failed download also ends the wait, with the part that arrived at the same path.
    const Json* completed = at_pointer(answer, "/local/is_downloading_completed");
    if (completed == nullptr || !completed->is_boolean() || !completed->get<bool>()) return fail(kDownloadIncomplete);
    const Json* path = at_pointer(answer, "/local/path");
    if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        return fail(kDownloadIncomplete);
    }
    return path->get<std::string>();
}

}  // namespace qp::telegram
