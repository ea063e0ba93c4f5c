// Files of chat messages, links and attachments through the real dispatcher, with two accounts signed in
// on the TDLib double, real folders in a temporary data directory and the recording dialogs and opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "chats/media_cache.hpp"
#include "commands/chat_file_commands.hpp"
#include "commands/dispatcher.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "unit/chats/workspace_fixture.hpp"

namespace qp::chats {
namespace {

namespace fs = std::filesystem;

// What the double serves for a file: the same deterministic bytes it writes.
std::string expected_bytes(std::int64_t file_id, std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto at = static_cast<std::int64_t>(k);
        // For file 15, byte 0 is 15 * 131 = 1965, masked to 173. Since 7 * 256 is a multiple of
        // 256, the first two terms alone would repeat every 256 bytes; at / 251 shifts the
        // pattern, so byte 256 is 174 and a block copied to the wrong place shows up.
        bytes[k] = static_cast<char>((file_id * 131 + at * 7 + at / 251) & 0xFF);
    }
    return bytes;
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so a missing file fails the
    // comparison of contents without an exception.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct stat stat_of(const fs::path& path) {
    // lstat describes the path itself and does not follow a link, so a link in place of a file
    // would be noticed.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Adds the dialog and opener doubles, the remaining services and a dispatcher with the chat file
// commands to the workspace fixture. Tests describe files to the double with add_file, run
// commands through call or cache, and then compare the answer with the disk, the recorded requests
// and the recorded dialogs. Most requests are made for account a.
class ChatFileCommands : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // A fatal assertion returns only from the function it is in, so the failure has to be
        // checked here before the fixture's members are used.
        if (HasFatalFailure()) return;
        start_accounts();
        if (HasFatalFailure()) return;
        // The accounts were put straight into the signed-in state: give their clients TDLib's files folder.
        for (const auto& account : {a, b}) {
            world.call({{"op", "set_state"},
                        {"client_id", client(account.id)},
                        {"files_directory", (fs::path(account.session_directory) / "files").string()}});
        }
        // The shell keeps plain pointers to these doubles, and the state below points to the
        // shell; that is how a command run by the dispatcher reaches them.
        shell.dialogs = &dialogs;
        shell.opener = &opener;
        auto ai = ai::AiService::initialize(shell, *database, *logger, update);
        ASSERT_TRUE(ai) << ai.error();
        auto campaigns = campaigns::CampaignService::initialize(shell, *database, *service, *logger, update);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell, *database, *logger, *ai, update);
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, *service, *campaigns, *bots, &shell, &runtime_});
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        commands::register_chat_file_commands(*dispatcher_);
    }

    void TearDown() override {
        // The reverse of SetUp: the workers stop, then the dispatcher and the state go, and only
        // then does the base fixture take down what they were using.
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
        WorkspaceTest::TearDown();
    }

    // The size also fixes the contents, through expected_bytes. The outcome tells the double how
    // the download ends; a reply without "ok" counts as a failure.
    void add_file(std::int64_t id, const std::string& name, std::int64_t size, const char* outcome = "complete") {
        ASSERT_TRUE(world.call({{"op", "add_file"}, {"file_id", id}, {"name", name}, {"size", size}, {"outcome", outcome}})
                        .value("ok", false));
    }

    Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        auto result = future.get();
        // The two Result types differ, so an error has to be rebuilt from its text; only a success
        // goes through plain.
        if (!result) return fail(result.error());
        return test::plain(*result);
    }

    Result<nlohmann::json> cache(const std::vector<nlohmann::json>& files) {
        // Converting the vector explicitly turns an empty one into [] and not null, which the
        // empty batch relies on.
        return call("cache_chat_media", {{"accountId", a.id}, {"files", nlohmann::json(files)}});
    }
    static nlohmann::json request(std::int64_t id, const std::string& kind, const std::string& name) {
        return {{"fileId", id}, {"kind", kind}, {"fileName", name}};
    }

    // Spells out the expected layout independently of the code under test: one folder for each
    // account id under media-cache.
    fs::path cache_folder() const { return dir.path() / "media-cache" / std::to_string(a.id); }

    platform::RecordingDialogs dialogs;
    platform::RecordingOpener opener;
    app::Runtime runtime_{2, 2};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(ChatFileCommands, a_download_answers_the_path_of_the_whole_file_also_while_an_update_is_required) {
    add_file(15, "file_15.mp4", 5000);
    // The gate that stops sending must not stop a download.
    update.set_required(true);
    auto path = call("download_chat_attachment", {{"accountId", a.id}, {"fileId", 15}});
    ASSERT_TRUE(path) << path.error();
    ASSERT_TRUE(path->is_string()) << path->dump();
    EXPECT_EQ(read_file(path->get<std::string>()), expected_bytes(15, 5000));
    // The progress on the way reaches the page as file updates; the answer waited for the end.
    EXPECT_TRUE(events.wait_for([&](const telegram::test::RecordedEvent& e) {
        // The name is tested first, so the file fields are read only from events of this kind.
        // 2500 is half of the 5000 bytes, so the match is an update from midway and not the final
        // one.
        return e.name == "telegram-chat-file-update" && e.payload.value("accountId", std::int64_t{0}) == a.id &&
               e.payload["file"]["id"] == 15 && e.payload["file"]["local"]["downloaded_size"] == 2500;
    }));
    // The whole list is compared, so a second request would fail too. Offset 0 with limit 0 asks
    // for the complete file, and synchronous makes TDLib answer only when the download has ended.
    EXPECT_EQ(sent_requests("downloadFile"),
              (std::vector<nlohmann::json>{{{"@type", "downloadFile"}, {"file_id", 15}, {"priority", 32}, {"offset", 0},
                                            {"limit", 0}, {"synchronous", true}}}));
}

TEST_F(ChatFileCommands, a_download_that_did_not_complete_is_refused_by_every_command_and_caches_nothing) {
    // Two ways to end without a usable file: one stops partway, the other gives no path. Both must
    // lead to the same error in all three commands.
    add_file(30, "file_30.jpg", 4000, "incomplete");
    add_file(31, "file_31.jpg", 4000, "no_path");
    for (const auto id : {30, 31}) {
        auto downloaded = call("download_chat_attachment", {{"accountId", a.id}, {"fileId", id}});
        ASSERT_FALSE(downloaded) << id;
        EXPECT_EQ(downloaded.error(), "CHAT_FILE_DOWNLOAD_INCOMPLETE");
        auto cached = cache({request(id, "photo", "x.jpg")});
        ASSERT_FALSE(cached) << id;
        EXPECT_EQ(cached.error(), "CHAT_FILE_DOWNLOAD_INCOMPLETE");
        auto saved = call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", id}, {"fileName", "x.jpg"}});
        ASSERT_FALSE(saved) << id;
        EXPECT_EQ(saved.error(), "CHAT_FILE_DOWNLOAD_INCOMPLETE");
    }
    // The folder is missing altogether, so the download is checked before anything is created for
    // the cache.
    EXPECT_FALSE(fs::exists(cache_folder()));
    // The operator is not asked for a place until there is a whole file to put there.
    EXPECT_TRUE(dialogs.requests().empty());
    // An unknown file is TDLib's own refusal, passed on.
    auto unknown = call("download_chat_attachment", {{"accountId", a.id}, {"fileId", 404}});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("Invalid file identifier"), std::string::npos) << unknown.error();
}

TEST_F(ChatFileCommands, cached_copies_get_readable_private_names_beside_each_other) {
    const std::string letters150(150, 'a');
    // The file id in front keeps equal names apart. Only the last path component counts, a space
    // becomes an underscore, and so does each of the two three-byte characters of file 22. The cut
    // to 120 characters leaves out the "23-". When no usable name is left, the kind takes its
    // place with the download's extension, which wins over the requested one (39 gets .mov); the
    // requested one serves when the download has none (38).
    const struct {
        std::int64_t id;
        const char* kind;
        std::string file_name;
        const char* download;
        std::string cached;
    } cases[] = {
        {15, "video", "Summer trip.mp4", "file_15.mp4", "15-Summer_trip.mp4"},
        {16, "photo", "../../x.jpg", "file_16.jpg", "16-x.jpg"},
        {20, "photo", "", "file_20.jpg", "20-photo.jpg"},
        {21, "video", "   ", "file_21.mp4", "21-video.mp4"},
        {22, "photo", "\xE7\x85\xA7\xE7\x89\x87.jpg", "file_22.jpg", "22-__.jpg"},
        {23, "photo", letters150, "file_23.jpg", "23-" + std::string(120, 'a')},
        {24, "photo", "a/..", "file_24", "24-photo"},
        // A name that is only an extension names nothing; the downloaded file's extension still counts
        // when its whole name is that extension.
        {37, "photo", "", ".jpg", "37-photo.jpg"},
        {38, "photo", ".jpg", "file_38", "38-photo.jpg"},
        {39, "video", ".mp4", "file_39.mov", "39-video.mov"},
    };
    std::vector<nlohmann::json> files;
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& c : cases) {
        // Adding the id gives each file its own size as well as its own bytes, so swapped copies
        // cannot pass.
        add_file(c.id, c.download, 1000 + c.id);
        files.push_back(request(c.id, c.kind, c.file_name));
        expected.push_back({{"fileId", c.id}, {"path", (cache_folder() / c.cached).string()}});
    }
    auto cached = cache(files);
    ASSERT_TRUE(cached) << cached.error();
    // Comparing whole arrays also fixes the order: answers come in the order of the requests.
    EXPECT_EQ(*cached, expected);
    for (const auto& c : cases) {
        const auto path = cache_folder() / c.cached;
        EXPECT_EQ(read_file(path), expected_bytes(c.id, 1000 + c.id)) << c.cached;
        // The mask leaves only the permission bits: the owner may read and write, and nobody else
        // has access.
        EXPECT_EQ(stat_of(path).st_mode & 0777, 0600u) << c.cached;
    }
    EXPECT_EQ(stat_of(cache_folder()).st_mode & 0777, 0700u);
    // The shared parent folder must be as private as the account's own, since the command creates
    // both.
    EXPECT_EQ(stat_of(cache_folder().parent_path()).st_mode & 0777, 0700u);
    // Only the copies: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_folder()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(cases)));
}

TEST_F(ChatFileCommands, a_copy_of_the_right_size_is_reused_and_one_of_another_size_replaced) {
    add_file(15, "file_15.mp4", 3000);
    auto first = cache({request(15, "video", "clip.mp4")});
    ASSERT_TRUE(first) << first.error();
    const fs::path path = (*first)[0]["path"].get<std::string>();
    // The inode number tells a file that was kept from a new one put in its place with the same
    // contents.
    const auto inode = stat_of(path).st_ino;
    auto again = cache({request(15, "video", "clip.mp4")});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(stat_of(path).st_ino, inode);

    // The temporary stream closes at the end of this statement, so the 9 bytes are on disk before
    // the next request compares them with the expected 3000.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "cut short";
    ASSERT_TRUE(cache({request(15, "video", "clip.mp4")}));
    EXPECT_EQ(read_file(path), expected_bytes(15, 3000));
}

TEST_F(ChatFileCommands, an_invalid_request_ends_the_batch_and_keeps_the_copies_before_it) {
    add_file(15, "file_15.mp4", 3000);
    add_file(16, "file_16.jpg", 3000);
    // Zero and negative ids, a kind in the wrong case and an unknown kind. The last two use file
    // 16, which exists, so only the kind can be the reason for the refusal.
    for (const auto& bad : {request(0, "photo", "x.jpg"), request(-4, "photo", "x.jpg"), request(16, "Photo", "x.jpg"),
                            request(16, "document", "x.jpg")}) {
        // The valid request comes first, so its copy is already made when the bad one ends the
        // batch.
        auto cached = cache({request(15, "video", "a.mp4"), bad});
        ASSERT_FALSE(cached) << bad.dump();
        EXPECT_EQ(cached.error(), "CHAT_CACHE_REQUEST_INVALID");
    }
    EXPECT_TRUE(fs::exists(cache_folder() / "15-a.mp4"));
    // Refused before anything is downloaded.
    for (const auto& sent : sent_requests("downloadFile")) EXPECT_EQ(sent["file_id"], 15);
    // An empty batch is a success with an empty array, not an invalid request.
    auto empty = cache({});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, nlohmann::json::array());
}

TEST_F(ChatFileCommands, two_batches_for_one_file_at_once_answer_alike_and_leave_one_whole_file) {
    // A large file makes each copy take longer, so the batches are more likely to overlap.
    add_file(15, "file_15.mp4", 2'000'000);
    std::vector<std::future<Result<std::vector<ChatCachedFile>>>> batches;
    for (int k = 0; k < 4; ++k) {
        // launch::async gives each batch its own thread. The operation is called directly, because
        // call would wait for one answer before the next batch could start.
        batches.push_back(std::async(std::launch::async, [this] {
            return cache_chat_media(*service, dir.path(), a.id, {ChatCacheRequest{15, "video", "clip.mp4"}});
        }));
    }
    for (auto& batch : batches) {
        auto cached = batch.get();
        ASSERT_TRUE(cached) << cached.error();
        ASSERT_EQ(cached->size(), 1u);
        EXPECT_EQ((*cached)[0].path, (cache_folder() / "15-clip.mp4").string());
    }
    EXPECT_EQ(read_file(cache_folder() / "15-clip.mp4"), expected_bytes(15, 2'000'000));
    // A single entry means that none of the four batches left a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_folder()), fs::directory_iterator()), 1);
}

TEST_F(ChatFileCommands, save_as_copies_the_download_where_the_operator_chose) {
    add_file(15, "file_15.mp4", 6000);
    // A place of the operator's own, outside the application's data folder.
    const qp::test::TempDir elsewhere("save-as");
    const auto out = elsewhere.path() / "out";
    fs::create_directories(out);
    // The chosen file already exists, so saving has to replace its contents and not append to them
    // or refuse.
    std::ofstream(out / "saved.mp4") << "an older file";
    dialogs.push_answer(std::vector<fs::path>{out / "saved.mp4"});
    auto saved = call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", 15}, {"fileName", "Summer.mp4"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (out / "saved.mp4").string());
    EXPECT_EQ(read_file(out / "saved.mp4"), expected_bytes(15, 6000));
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].kind, platform::DialogKind::Save);
    EXPECT_EQ(dialogs.requests()[0].suggested_name, "Summer.mp4");
    // An empty filter leaves the choice open to files of every type.
    EXPECT_TRUE(dialogs.requests()[0].filter.extensions.empty());

    // No answer left: the operator cancelled.
    auto cancelled = call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", 15}, {"fileName", ""}});
    // Cancelling is a success with null, so the page can tell it from a failure.
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    // Still one entry: neither the finished save nor the cancelled one left anything else in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(ChatFileCommands, save_as_refuses_other_places_and_leaves_them_as_they_were) {
    add_file(15, "file_15.mp4", 6000);
    // Nothing reads from this pipe, so an ordinary open for writing would block forever. The
    // command has to refuse it without waiting for a reader.
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir.path() / "folder";
    fs::create_directories(folder);
    // A relative or empty path is turned down with a fixed code. For an absolute path that is not
    // a regular file only the start of the message is compared, as the rest gives the particular
    // reason.
    const struct {
        std::vector<fs::path> answer;
        std::string error_start;
    } cases[] = {
        {{fs::path("relative/saved.mp4")}, "CHAT_SAVE_PATH_UNAVAILABLE"},
        {{fs::path()}, "CHAT_SAVE_PATH_UNAVAILABLE"},
        {{fifo}, "Unable to save Telegram file: "},
        {{folder}, "Unable to save Telegram file: "},
    };
    for (const auto& c : cases) {
        dialogs.push_answer(c.answer);
        auto saved = call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", 15}, {"fileName", "x"}});
        ASSERT_FALSE(saved) << c.error_start;
        EXPECT_TRUE(saved.error().starts_with(c.error_start)) << saved.error();
    }
    // Moving a finished copy over the pipe would have replaced it with a regular file, so its type
    // is checked again.
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
    EXPECT_TRUE(fs::is_empty(folder));
    // A failing dialog is the command's failure.
    dialogs.push_answer(fail("the portal went away"));
    auto broken = call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", 15}, {"fileName", "x"}});
    ASSERT_FALSE(broken);
    // Only a failure of the dialog itself carries this prefix; the refused paths above do not.
    EXPECT_EQ(broken.error(), "CHAT_SAVE_FAILED:the portal went away");
}

TEST_F(ChatFileCommands, the_suggested_name_never_brings_a_folder_or_a_control_character) {
    add_file(15, "file_15.mp4", 100);
    // The last path component is kept, control characters are removed and the ends are trimmed; if
    // nothing remains, or only "..", the default name is used. Inner spaces stay, unlike in cached
    // names. U+0085 takes two bytes in UTF-8, so it has to be recognised as a character and not
    // byte by byte.
    const struct {
        const char* file_name;
        const char* suggested;
    } cases[] = {
        {"../../etc/passwd\a", "passwd"}, {"  ", "telegram-file"}, {"", "telegram-file"},
        {"..", "telegram-file"},          {"a/\t\x7f", "telegram-file"}, {" Report 2024.pdf ", "Report 2024.pdf"},
        {"\xC2\x85x.jpg", "x.jpg"},  // U+0085, a C1 control
    };
    for (const auto& c : cases) {
        // No answer is queued, so each call ends as a cancelled dialog; the suggested name has
        // been recorded by then.
        ASSERT_TRUE(call("save_chat_attachment_as", {{"accountId", a.id}, {"fileId", 15}, {"fileName", c.file_name}}));
        ASSERT_FALSE(dialogs.requests().empty());
        EXPECT_EQ(dialogs.requests().back().suggested_name, c.suggested) << c.file_name;
    }
}

TEST_F(ChatFileCommands, only_web_links_open_and_they_open_trimmed) {
    // Eight characters of scheme and 2041 letters make 2049, one over the longest link accepted;
    // the first 2048 of them are opened further down.
    const std::string long_link = "https://" + std::string(2041, 'a');
    ASSERT_EQ(long_link.size(), 2049u);
    // An upper-case scheme is refused, and so is white space inside the link, be it a plain space
    // or U+2003. That literal is split before "b" because b is a hex digit and would otherwise
    // become part of the \x83 escape.
    for (const auto& url : {std::string("HTTPS://x"), std::string("ftp://x"), std::string("https://a b"),
                            std::string("https://a\xE2\x80\x83" "b"), std::string(""), std::string("   "), long_link,
                            std::string("javascript:alert(1)")}) {
        auto opened = call("open_chat_link", {{"url", url}});
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error(), "CHAT_LINK_INVALID");
    }
    // The refusals happen before the opener is reached.
    EXPECT_TRUE(opener.opened().empty());
    auto opened = call("open_chat_link", {{"url", " https://example.com/a "}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->is_null());
    auto longest = call("open_chat_link", {{"url", long_link.substr(0, 2048)}});
    ASSERT_TRUE(longest) << longest.error();
    ASSERT_EQ(opener.opened().size(), 2u);
    EXPECT_NE(opener.opened()[0].find("https://example.com/a"), std::string::npos) << opener.opened()[0];
    // Set only after the successful links, so that this failure can come from nothing but the
    // opener.
    opener.fail_with("no browser");
    auto failed = call("open_chat_link", {{"url", "http://x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "CHAT_LINK_OPEN_FAILED:no browser");
}

TEST_F(ChatFileCommands, only_downloaded_and_cached_files_that_cannot_run_are_opened) {
    add_file(15, "file_15.mp4", 100);
    // This one downloads without error and lies where downloads belong, so it is the type of file
    // that must stop it from being opened.
    add_file(40, "run.desktop", 100);
    auto cached = cache({request(15, "video", "clip.mp4")});
    ASSERT_TRUE(cached) << cached.error();
    const fs::path copy = (*cached)[0]["path"].get<std::string>();
    auto download = call("download_chat_attachment", {{"accountId", a.id}, {"fileId", 15}});
    ASSERT_TRUE(download) << download.error();
    auto launcher = call("download_chat_attachment", {{"accountId", a.id}, {"fileId", 40}});
    ASSERT_TRUE(launcher) << launcher.error();

    // The name looks like a video, but the execute bit alone has to be enough for a refusal.
    const auto executable = cache_folder() / "tool.mp4";
    std::ofstream(executable) << "#!/bin/sh\n";
    fs::permissions(executable, fs::perms::owner_exec, fs::perm_options::add);
    // The link sits inside the cache while its target does not, so checking the folder of the
    // given path would not be enough.
    const auto link = cache_folder() / "passwd.jpg";
    fs::create_symlink("/etc/passwd", link);
    // Mixed case shows that the extension is compared without regard to case.
    const auto upper = cache_folder() / "SETUP.ExE";
    std::ofstream(upper) << "MZ";
    // Inside the application's telegram folder, but not in an account's files folder.
    const auto beside_files = dir.path() / "telegram" / "notes.txt";
    std::ofstream(beside_files) << "x";
    // The rest are a system file, the cache folder itself, the application's own database, a blank
    // path and a file that does not exist. All get the same code, which does not tell the page
    // why.
    for (const auto& path : {std::string("/etc/passwd"), cache_folder().string(), link.string(), executable.string(),
                             launcher->get<std::string>(), upper.string(), beside_files.string(),
                             (dir.path() / "quillpost.sqlite3").string(), std::string(" "),
                             (cache_folder() / "missing.jpg").string()}) {
        auto opened = call("open_chat_attachment", {{"path", path}});
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), "CHAT_FILE_UNAVAILABLE") << path;
    }
    EXPECT_TRUE(opener.opened().empty());

    // One path from each permitted place: the cache and the account's downloads.
    for (const auto& path : {copy.string(), download->get<std::string>()}) {
        auto opened = call("open_chat_attachment", {{"path", path}});
        ASSERT_TRUE(opened) << path << ": " << opened.error();
        EXPECT_TRUE(opened->is_null());
    }
    ASSERT_EQ(opener.opened().size(), 2u);
    EXPECT_NE(opener.opened()[0].find(copy.string()), std::string::npos) << opener.opened()[0];
    opener.fail_with("no viewer");
    auto failed = call("open_chat_attachment", {{"path", copy.string()}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "CHAT_FILE_OPEN_FAILED:no viewer");
}

TEST_F(ChatFileCommands, store_commands_answer_through_the_dispatcher) {
    // The shortcut ends up with a single slash and in lower case, "//Price" becoming "/price", and
    // the content loses its outer spaces.
    auto reply = call("save_saved_reply", {{"id", nullptr}, {"input", {{"shortcut", "//Price"}, {"title", ""}, {"content", " x "}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["shortcut"], "/price");
    EXPECT_EQ((*reply)["content"], "x");
    // "PRI" finds "/price", so the search ignores case.
    auto listed = call("list_saved_replies", {{"search", "PRI"}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
    auto missing_field = call("save_saved_reply", {{"input", {{"shortcut", "/a"}, {"title", ""}}}});
    ASSERT_FALSE(missing_field);
    EXPECT_NE(missing_field.error().find("missing field `content`"), std::string::npos) << missing_field.error();
    // The second round deletes a reply that is already gone, and that must succeed as well.
    for (int k = 0; k < 2; ++k) {
        auto deleted = call("delete_saved_reply", {{"id", (*reply)["id"]}});
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_TRUE(deleted->is_null());
    }

    const nlohmann::json tab = {{"accountId", a.id}, {"chatId", "10"}, {"title", "T"}, {"position", 0},
                                {"scrollPosition", 40}, {"draft", "d"}, {"unreadCount", 0}, {"isActive", true}};
    auto tabs = call("save_chat_workspace_tab", {{"tab", tab}});
    ASSERT_TRUE(tabs) << tabs.error();
    EXPECT_EQ((*tabs)[0]["scrollPosition"], 40.0);
    auto bad = tab;
    // The whole number 40 was accepted for this f64 field; the same value as a string is not.
    bad["scrollPosition"] = "40";
    auto refused = call("save_chat_workspace_tab", {{"tab", bad}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("expected f64"), std::string::npos) << refused.error();
    auto foreign = tab;
    // No account has the id 999. The arguments decode correctly, and it is the store's foreign key
    // that refuses the row.
    foreign["accountId"] = 999;
    auto unsaved = call("save_chat_workspace_tab", {{"tab", foreign}});
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error(), "Unable to save chat tab: FOREIGN KEY constraint failed");
    // Closing answers with the tabs that remain, here none.
    auto closed = call("close_chat_workspace_tab", {{"accountId", a.id}, {"chatId", "10"}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, nlohmann::json::array());
    // A command without arguments still gets an object; a default-constructed JSON value would be
    // sent as null.
    auto all = call("list_chat_workspace_tabs", nlohmann::json::object());
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, nlohmann::json::array());
}

}  // namespace
}  // namespace qp::chats
