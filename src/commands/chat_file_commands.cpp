/*
 * Serves the parts of the chat workspace that deal with stored rows and files: saved replies,
 * tabs, links, attachments and the media cache. Saved replies and tabs are database work on the
 * command strand, and links and files are handed to the system opener there too. Downloads run on
 * the pool inside run_chat_unit. The shell's opener and dialogs can be absent, in which case the
 * handlers that need them answer an error. The file operations share data_directory, which follows
 * from where the database lies.
 */
#include "commands/chat_file_commands.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "chats/attachment_open.hpp"
#include "chats/media_cache.hpp"
#include "chats/saved_replies.hpp"
#include "chats/workspace_tabs.hpp"
#include "commands/args.hpp"
#include "commands/chat_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// A complete error on its own, without a colon because no description follows.
constexpr const char* kSavePathUnavailable = "CHAT_SAVE_PATH_UNAVAILABLE";

// The folder that holds the database, TDLib's account folders and the media cache.
std::filesystem::path data_directory(const state::AppState& state) { return state.database.path().parent_path(); }

template <class Value>
Json chat_rows_json(const std::vector<Value>& values) {
    // Stays an array when values is empty, so the page gets [].
    Json array = Json::array();
    for (const auto& value : values) array.push_back(chats::to_json(value));
    return array;
}

// The tab holds a floating-point field, which the record reader has no reader for: read field by field.
Result<chats::WorkspaceTab> tab_arg(const Args& args) {
    const auto value = QP_TRY(args.any("tab"));
    const Record record(value, "struct WorkspaceTab");
    // Collecting the reads in a lambda gives them one exit: whichever field fails, the error comes
    // back below and is put under "tab" in a single place.
    const auto read = [&]() -> Result<chats::WorkspaceTab> {
        QP_CHECK(record.expect_object());
        chats::WorkspaceTab tab;
        tab.account_id = QP_TRY(record.i64("accountId"));
        tab.chat_id = QP_TRY(record.text("chatId"));
        tab.title = QP_TRY(record.text("title"));
        tab.position = QP_TRY(record.i64("position"));
        const auto scroll = QP_TRY(record.any("scrollPosition"));
        // Whole numbers pass as well, so 120 becomes 120.0; a text such as "120" is refused.
        if (!scroll.is_number()) return fail(invalid_type(scroll, "f64"));
        tab.scroll_position = scroll.get<double>();
        tab.draft = QP_TRY(record.text("draft"));
        tab.unread_count = QP_TRY(record.i64("unreadCount"));
        tab.is_active = QP_TRY(record.boolean("isActive"));
        return tab;
    };
    auto tab = read();
    if (!tab) return fail(args.invalid("tab", tab.error()));
    return tab;
}

// All or nothing: the first element that cannot be decoded fails the whole argument, so
// cache_chat_media does not start on part of a list. An empty array is accepted and gives an empty
// list.
Result<std::vector<chats::ChatCacheRequest>> cache_requests_arg(const Args& args) {
    const auto value = QP_TRY(args.any("files"));
    // The loop below would also run over the values of an object or over a single number, and not
    // at all for null, so anything but an array is stopped first.
    if (!value.is_array()) return fail(args.invalid("files", invalid_type(value, "a sequence")));
    std::vector<chats::ChatCacheRequest> requests;
    requests.reserve(value.size());
    for (const auto& element : value) {
        auto request = Record(element, "struct ChatCacheRequest").decode<chats::ChatCacheRequest>();
        if (!request) return fail(args.invalid("files", request.error()));
        requests.push_back(std::move(*request));
    }
    return requests;
}

// --- Saved replies and tabs (command strand) ---------------------------------------------------------

Result<Json> delete_saved_reply(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("id"));
    QP_CHECK(chats::delete_saved_reply(state.database, id));
    return Json(nullptr);
}

Result<Json> save_saved_reply(const state::AppState& state, const Args& args) {
    // The id is optional here but required for deletion; the choice between the two cases is left
    // to save_saved_reply.
    const auto id = QP_TRY(args.opt_i64("id"));
    const auto input = QP_TRY(record_arg<chats::SavedReplyInput>(args, "input", "struct SavedReplyInput"));
    return chats::to_json(QP_TRY(chats::save_saved_reply(state.database, id, input)));
}

Result<Json> list_saved_replies(const state::AppState& state, const Args& args) {
    // search is a required argument, so a listing request without it is refused.
    const auto search = QP_TRY(args.text("search"));
    return chat_rows_json(QP_TRY(chats::list_saved_replies(state.database, search)));
}

// Answers the rows that the close returns instead of null, so the page can redraw from the answer.
Result<Json> close_chat_workspace_tab(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto chat_id = QP_TRY(args.text("chatId"));
    return chat_rows_json(QP_TRY(chats::close_chat_workspace_tab(state.database, account_id, chat_id)));
}

Result<Json> save_chat_workspace_tab(const state::AppState& state, const Args& args) {
    // The whole tab comes with each save; a field left out is an error and not a request to keep
    // the stored value.
    const auto tab = QP_TRY(tab_arg(args));
    return chat_rows_json(QP_TRY(chats::save_chat_workspace_tab(state.database, tab)));
}

Result<Json> list_chat_workspace_tabs(const state::AppState& state, const Args&) {
    return chat_rows_json(QP_TRY(chats::list_workspace_tabs(state.database)));
}

// --- Opening (command strand) --------------------------------------------------------------------------

platform::Opener* opener(const state::AppState& state) {
    // Null when there is no shell or the shell has no opener; both callers test for it before use.
    return state.shell != nullptr ? state.shell->opener : nullptr;
}

Result<Json> open_chat_link(const state::AppState& state, const Args& args) {
    const auto url = QP_TRY(args.text("url"));
    // From here on the checked link is used and not the page's text, so what was judged is what
    // opens.
    const auto link = QP_TRY(chats::checked_chat_link(url));
    auto* open = opener(state);
    // Tested after the link, so a refused link reports its own error even where nothing could open
    // it.
    if (open == nullptr) return fail("CHAT_LINK_OPEN_FAILED:the system opener is not available");
    // This handler runs outside run_chat_unit, so it puts the code in front of the opener's text
    // itself.
    if (auto opened = open->open_url(link); !opened) return fail("CHAT_LINK_OPEN_FAILED:" + opened.error());
    return Json(nullptr);
}

// Hands the data directory over with the path, so openable_attachment can judge one against the
// other. A path it refuses ends the command before the opener is looked up.
Result<Json> open_chat_attachment(const state::AppState& state, const Args& args) {
    const auto path = QP_TRY(args.text("path"));
    // The resolved path is what opens, so a link cannot be pointed elsewhere between the check and the open.
    const auto file = QP_TRY(chats::openable_attachment(data_directory(state), path));
    auto* open = opener(state);
    if (open == nullptr) return fail("CHAT_FILE_OPEN_FAILED:the system opener is not available");
    if (auto opened = open->open_path(file); !opened) return fail("CHAT_FILE_OPEN_FAILED:" + opened.error());
    return Json(nullptr);
}

// --- Downloads (blocking pool) -------------------------------------------------------------------------

Result<Json> download_chat_attachment(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto file_id = QP_TRY(args.i64("fileId"));
    return run_chat_unit("CHAT_DOWNLOAD_FAILED:", [&]() -> Result<Json> {
        // Answers the same value that save_chat_attachment_as uses as the path of its downloaded
        // file.
        return Json(QP_TRY(state.telegram.download_chat_file(account_id, file_id)));
    });
}

Result<Json> cache_chat_media(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto requests = QP_TRY(cache_requests_arg(args));
    return run_chat_unit("CHAT_CACHE_FAILED:", [&]() -> Result<Json> {
        return chat_rows_json(QP_TRY(chats::cache_chat_media(state.telegram, data_directory(state), account_id, requests)));
    });
}

// Downloads first, then asks for a place and saves the file there. A failed download therefore
// ends the command before a dialog appears, and a cancelled dialog comes when the download is
// already done.
Result<Json> save_chat_attachment_as(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto file_id = QP_TRY(args.i64("fileId"));
    const auto file_name = QP_TRY(args.text("fileName"));
    return run_chat_unit("CHAT_SAVE_FAILED:", [&]() -> Result<Json> {
        const std::filesystem::path downloaded = QP_TRY(state.telegram.download_chat_file(account_id, file_id));
        auto* dialogs = state.shell != nullptr ? state.shell->dialogs : nullptr;
        // Errors built inside the unit carry the prefix themselves, because run_chat_unit adds it
        // to exceptions and not to returned errors.
        if (dialogs == nullptr) return fail("CHAT_SAVE_FAILED:the dialog facility is not available");
        platform::DialogRequest request;
        request.kind = platform::DialogKind::Save;
        // The page's name is a suggestion only and passes through suggested_save_name first; the
        // path that is written to comes from the dialog.
        request.suggested_name = chats::suggested_save_name(file_name);
        const auto chosen = dialogs->ask(request);
        if (!chosen) return fail("CHAT_SAVE_FAILED:" + chosen.error());
        // Choosing nothing is not a failure: the page gets null and the file is not saved anywhere
        // else.
        if (chosen->empty()) return Json(nullptr);
        // front needs the test for an empty list above. One file is saved, so further entries
        // would be ignored.
        const auto& target = chosen->front();
        // Relative to nothing the operator can see: the process's working directory.
        if (target.empty() || !target.is_absolute()) return fail(kSavePathUnavailable);
        QP_CHECK(chats::save_downloaded_file(data_directory(state), downloaded, target));
        // A native path may hold bytes that are not valid UTF-8, which JSON text cannot carry. The
        // converted text is an answer for the page; after a replacement it may no longer name the
        // same file.
        return Json(lossy_utf8(target.native()));
    });
}

}  // namespace

// Commands on the strand run one after another, so a handler that waits long would hold up the
// rest. Saving an attachment waits for a download and then for the user's choice in a dialog,
// which is why it belongs on the pool.
void register_chat_file_commands(Dispatcher& dispatcher) {
    dispatcher.add("delete_saved_reply", Mode::UiThread, delete_saved_reply);
    dispatcher.add("save_saved_reply", Mode::UiThread, save_saved_reply);
    dispatcher.add("list_saved_replies", Mode::UiThread, list_saved_replies);
    dispatcher.add("close_chat_workspace_tab", Mode::UiThread, close_chat_workspace_tab);
    dispatcher.add("save_chat_workspace_tab", Mode::UiThread, save_chat_workspace_tab);
    dispatcher.add("list_chat_workspace_tabs", Mode::UiThread, list_chat_workspace_tabs);
    dispatcher.add("open_chat_link", Mode::UiThread, open_chat_link);
    dispatcher.add("open_chat_attachment", Mode::UiThread, open_chat_attachment);
    // The dispatcher's own code covers a failure while the arguments are read, before the unit starts.
    dispatcher.add("save_chat_attachment_as", Mode::BlockingPool, save_chat_attachment_as, "CHAT_SAVE_FAILED");
    dispatcher.add("cache_chat_media", Mode::BlockingPool, cache_chat_media, "CHAT_CACHE_FAILED");
    dispatcher.add("download_chat_attachment", Mode::BlockingPool, download_chat_attachment, "CHAT_DOWNLOAD_FAILED");
}

}  // namespace qp::commands
