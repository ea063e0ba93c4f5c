// What /asset hands to the page: from the data directory only the media cache and the accounts' TDLib
// downloads, from the rest of home only files outside hidden folders, and always sandboxed. The
// directories come from HOME and XDG_DATA_HOME exactly as the application finds them at start.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/data_directory.hpp"
#include "support/temp_dir.hpp"
#include "unit/bridge/http_client.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;
using test::host_of;
using test::origin_of;
using test::request;

// Names the folder below "telegram" that stands for one account. A "files" folder directly under
// "telegram", without such a folder between, is not served.
constexpr const char* kAccount = "0f5c3f8e-2b7a-4c1d-9e6f-3a2b1c0d9e8f";

// Sets an environment variable for the life of the object and puts the old value back afterwards.
class ScopedEnv {
public:
    // No value means that the variable is removed, which differs from setting it to an empty
    // string. The old value is copied into a string first, since the pointer from getenv may not
    // survive setenv. The name is kept as a bare pointer, so it must outlive the object, as a
    // literal does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable that was not set before is removed again, not left empty.
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would put the old value back a second time, possibly over a change made in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Percent-encodes everything but the unreserved characters and "/", as the page's path conversion does.
std::string encode(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned because isalnum is undefined for negative values and the shift
    // needs an index from 0 to 15. A space, 0x20, becomes "%20"; characters beyond ASCII are
    // encoded byte by byte.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
    return out;
}

struct Layout {
    const char* name;
    bool data_in_home;  // XDG_DATA_HOME unset: the data directory is HOME/.local/share/<application id>
};
// GoogleTest finds this by argument lookup and prints the layout's name in reports instead of the
// raw bytes of the struct.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// Runs the tests against a real bridge over HTTP, once for each layout. SetUp has to go in order:
// environment first, then the directories derived from it, then the bridge, and last the session
// cookie that the requests carry.
class AssetScope : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        // Both variables must be set before the directories are looked up below, or the lookup
        // would see the real user's home.
        home_.emplace("HOME", (root_ / "home").string());
        if (GetParam().data_in_home) xdg_.emplace("XDG_DATA_HOME", std::nullopt);
        else xdg_.emplace("XDG_DATA_HOME", (root_ / "xdg").string());
        auto data = application_data_directory();
        ASSERT_TRUE(data) << data.error();
        data_ = *data;
        // Checks that the data directory lies inside the temporary folder and stops otherwise,
        // before a test writes any file there.
        auto expected = GetParam().data_in_home ? root_ / "home" / ".local" / "share" : root_ / "xdg";
        ASSERT_EQ(data_, expected / kApplicationId);

        BridgeConfig config;
        config.data_directory = data_;
        config.home_directory = home_directory().value_or(fs::path());
        auto started = Bridge::start(config);
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
        port_ = bridge_->port();
        // The launch address is what yields the session cookie; without that cookie /asset answers
        // 401, so an empty one would make the other checks pointless.
        cookie_ = test::session_cookie(bridge_->launch_url());
        ASSERT_FALSE(cookie_.empty());
    }
    // Destroys the bridge while its folders and the changed environment are still in place. It
    // also runs after a failed SetUp, when there may be no bridge, and reset on an empty pointer
    // does nothing.
    void TearDown() override { bridge_.reset(); }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out
        // before a request asks for the file.
        std::ofstream(path) << text;
    }
    static void link(const fs::path& target, const fs::path& link) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }

    test::HttpResponse get(const fs::path& path, bool with_cookie = true, const std::string& method = "GET",
                           const std::optional<std::string>& range = std::nullopt) const {
        // Host and Origin are sent with the port the bridge really uses. The cookie can be left
        // out to play a page without a session.
        std::vector<std::pair<std::string, std::string>> headers{{"Host", host_of(port_)}, {"Origin", origin_of(port_)}};
        if (with_cookie) headers.emplace_back("Cookie", cookie_);
        if (range) headers.emplace_back("Range", *range);
        return request(port_, method, "/asset?path=" + encode(path.string()), headers);
    }

    test::TempDir temp_{"asset"};
    // Initialised from temp_, so it must be declared after it. Members are destroyed in reverse
    // order, which also means that the folder goes last.
    const fs::path root_ = temp_.path();
    fs::path home() const { return root_ / "home"; }
    std::optional<ScopedEnv> home_;
    std::optional<ScopedEnv> xdg_;
    fs::path data_;
    std::unique_ptr<Bridge> bridge_;
    std::uint16_t port_ = 0;
    std::string cookie_;
};

TEST_P(AssetScope, serves_what_the_page_shows_and_refuses_the_rest_as_if_missing) {
    // The bridge canonicalised the data directory at start, before it held anything: the rules must
    // still apply to files made afterwards, as the application's own are.
    const auto session = data_ / "telegram" / kAccount;
    write(data_ / "media-cache" / "3" / "15-Summer_trip.mp4", "cached video");
    write(session / "files" / "photos" / "file_7.jpg", "chat photo");
    write(home() / "Pictures" / "cat.png", "cat");
    for (const auto* name : {"quillpost.sqlite3", "quillpost.sqlite3-wal", "quillpost.sqlite3-shm",
                             "quillpost.sqlite3-journal", "launch.url", "qp-session.cookie", "dialog-answers.json"})
        write(data_ / name, std::string("secret ") + name);
    write(data_ / "backups" / "quillpost-backup.sqlite3", "backup");
    write(data_ / "logs" / "quillposter.log", "log");
    write(session / "database" / "db.sqlite", "tdlib database");
    write(session / "td.binlog", "tdlib binlog");
    write(data_ / "telegram" / "files" / "stray.jpg", "not an account's downloads");
    write(home() / ".ssh" / "id_ed25519", "private key");
    write(home() / ".local" / "share" / "keyrings" / "login.keyring", "keyring");
    write(home() / ".bashrc", "shell");
    write(home() / "Pictures" / ".thumbnails" / "cat.png", "thumbnail");
    // These links test that the target decides, not the place of the link. The first three sit in
    // served folders but lead to refused files. The last two lead to served files, one from
    // elsewhere in home and one from a hidden folder, and both are served.
    link(data_ / "quillpost.sqlite3", data_ / "media-cache" / "3" / "16-photo.jpg");
    link(session / "database" / "db.sqlite", session / "files" / "photos" / "file_8.jpg");
    link(home() / ".ssh" / "id_ed25519", home() / "Pictures" / "key.png");
    link(data_ / "media-cache" / "3" / "15-Summer_trip.mp4", home() / "Videos" / "trip.mp4");
    link(home() / "Pictures" / "cat.png", home() / ".cache" / "cat.png");

    struct Case {
        const char* name;
        fs::path path;
        // For a refused case the expected answer is not written here but taken from the request
        // for a missing file.
        std::optional<std::string> body;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {"media cache", data_ / "media-cache" / "3" / "15-Summer_trip.mp4", "cached video"},
        {"TDLib download", session / "files" / "photos" / "file_7.jpg", "chat photo"},
        {"picture in home", home() / "Pictures" / "cat.png", "cat"},
        {"link in home to the media cache", home() / "Videos" / "trip.mp4", "cached video"},
        {"link in a hidden folder to a picture", home() / ".cache" / "cat.png", "cat"},
        {"database", data_ / "quillpost.sqlite3", std::nullopt},
        {"database write-ahead log", data_ / "quillpost.sqlite3-wal", std::nullopt},
        {"database shared memory", data_ / "quillpost.sqlite3-shm", std::nullopt},
        {"database journal", data_ / "quillpost.sqlite3-journal", std::nullopt},
        {"launch address", data_ / "launch.url", std::nullopt},
        {"session cookie", data_ / "qp-session.cookie", std::nullopt},
        {"dialog answers", data_ / "dialog-answers.json", std::nullopt},
        {"backup", data_ / "backups" / "quillpost-backup.sqlite3", std::nullopt},
        {"log", data_ / "logs" / "quillposter.log", std::nullopt},
        {"TDLib database", session / "database" / "db.sqlite", std::nullopt},
        {"TDLib binlog", session / "td.binlog", std::nullopt},
        {"files folder outside an account", data_ / "telegram" / "files" / "stray.jpg", std::nullopt},
        {"media cache link to the database", data_ / "media-cache" / "3" / "16-photo.jpg", std::nullopt},
        {"download link to TDLib's database", session / "files" / "photos" / "file_8.jpg", std::nullopt},
        {"the database by a detour", data_ / "media-cache" / ".." / "quillpost.sqlite3", std::nullopt},
        {"ssh key", home() / ".ssh" / "id_ed25519", std::nullopt},
        {"keyring", home() / ".local" / "share" / "keyrings" / "login.keyring", std::nullopt},
        {"hidden file", home() / ".bashrc", std::nullopt},
        {"hidden folder deeper down", home() / "Pictures" / ".thumbnails" / "cat.png", std::nullopt},
        {"link in home to the ssh key", home() / "Pictures" / "key.png", std::nullopt},
    };
    // A refused file must look exactly like one that does not exist, so the page learns nothing of it.
    const auto missing = get(data_ / "media-cache" / "3" / "no-such-file.jpg");
    // A missing file gives 403 rather than 404, the same status that refused files get.
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.header("content-security-policy"), "sandbox");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Follows links, so it proves that the target exists. Otherwise a refused case could pass
        // merely because its file was never created.
        ASSERT_TRUE(fs::exists(c.path)) << c.path;
        const auto response = get(c.path);
        EXPECT_EQ(response.header("content-security-policy"), "sandbox");
        if (c.body) {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, *c.body);
        } else {
            EXPECT_EQ(response.status, missing.status);
            EXPECT_EQ(response.body, missing.body);
            EXPECT_EQ(response.header("content-type"), missing.header("content-type"));
        }
    }
}

TEST_P(AssetScope, every_answer_is_sandboxed) {
    const auto picture = home() / "Pictures" / "drawing.svg";
    // An SVG can hold script, which would run if the file were opened as a document of its own;
    // the sandbox policy has to come with it.
    write(picture, R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)");
    struct Case {
        const char* name;
        test::HttpResponse response;
        int status;
    };
    // The requests are made while the list is built, in order, and the loop afterwards just
    // compares. The last two checks on HEAD and the content type use the entries by position.
    const std::vector<Case> cases = {
        {"served file", get(picture), 200},
        {"head", get(picture, true, "HEAD"), 200},
        {"wrong method", get(picture, true, "POST"), 405},
        {"no session", get(picture, false), 401},
        {"folder", get(home() / "Pictures"), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(c.response.header("content-security-policy"), "sandbox");
    }
    EXPECT_EQ(cases[0].response.header("content-type"), "image/svg+xml");
    // HEAD tells the length without the content.
    EXPECT_EQ(cases[1].response.header("content-length"), std::to_string(fs::file_size(picture)));
    EXPECT_EQ(cases[1].response.body, "");
    // The page itself keeps its own policy; the sandbox belongs to /asset alone.
    const auto page = request(port_, "GET", "/", {{"Host", host_of(port_)}, {"Cookie", cookie_}});
    EXPECT_EQ(page.header("content-security-policy"), content_security_policy(port_));
}

// WebKitGTK's media player reads a video by byte ranges and will not play one served only whole.
TEST_P(AssetScope, one_byte_range_is_answered_with_that_slice_and_anything_else_with_the_whole_file) {
    const auto video = data_ / "media-cache" / "3" / "alphabet.mp4";
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    write(video, alphabet);
    struct Case {
        const char* range;
        int status;
        std::string body;
        std::optional<std::string> content_range;
    };
    // An end beyond the file is cut to the last byte, so 10-1000 becomes 10-25, and a suffix
    // longer than the file gives all of it. A start at or after 26, or a suffix of 0, has no byte
    // to give and gets 416. Ranges that are malformed, reversed, multiple, in another unit or too
    // large for a 64-bit number are ignored, and the whole file comes with 200.
    const std::vector<Case> cases = {
        {"bytes=0-9", 206, "abcdefghij", "bytes 0-9/26"},
        {"bytes=20-", 206, "uvwxyz", "bytes 20-25/26"},
        {"bytes=-6", 206, "uvwxyz", "bytes 20-25/26"},
        {"bytes=-100", 206, alphabet, "bytes 0-25/26"},
        {"bytes=10-1000", 206, alphabet.substr(10), "bytes 10-25/26"},
        {"bytes=25-25", 206, "z", "bytes 25-25/26"},
        {"BYTES=1-2", 206, "bc", "bytes 1-2/26"},
        {"bytes=26-", 416, "Range not satisfiable.", "bytes */26"},
        {"bytes=30-40", 416, "Range not satisfiable.", "bytes */26"},
        {"bytes=-0", 416, "Range not satisfiable.", "bytes */26"},
        {"bytes=0-1,4-5", 200, alphabet, std::nullopt},
        {"bytes=5-2", 200, alphabet, std::nullopt},
        {"bytes=abc", 200, alphabet, std::nullopt},
        {"bytes=-", 200, alphabet, std::nullopt},
        {"bytes=", 200, alphabet, std::nullopt},
        {"bytes=1-2-3", 200, alphabet, std::nullopt},
        {"items=0-5", 200, alphabet, std::nullopt},
        {"bytes=0-99999999999999999999", 200, alphabet, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto response = get(video, true, "GET", std::string(c.range));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // The length belongs to what is sent: the slice for 206, the message for 416.
        EXPECT_EQ(response.header("content-length"), std::to_string(c.body.size()));
        // Without a range in the answer the header must be absent altogether, not empty.
        EXPECT_EQ(response.header("content-range"), c.content_range);
        EXPECT_EQ(response.header("accept-ranges"), "bytes");
        EXPECT_EQ(response.header("content-security-policy"), "sandbox");
    }

    const auto whole = get(video);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, alphabet);
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("content-range"), std::nullopt);

    // HEAD obeys the range as well: it reports the ten bytes that GET would send, but sends none.
    const auto head = get(video, true, "HEAD", "bytes=0-9");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("content-length"), "10");
    EXPECT_EQ(head.header("content-range"), "bytes 0-9/26");
    EXPECT_EQ(head.body, "");

    // An empty file has no byte to give.
    const auto empty = data_ / "media-cache" / "3" / "empty.mp4";
    write(empty, "");
    // Position 0 is already past the end when the length is 0, so even an open range fails, while
    // the plain request still succeeds with 200.
    const auto nothing = get(empty, true, "GET", "bytes=0-");
    EXPECT_EQ(nothing.status, 416);
    EXPECT_EQ(nothing.header("content-range"), "bytes */0");
    EXPECT_EQ(get(empty).status, 200);
}

// A slice larger than one read, starting and ending inside a chunk, arrives byte for byte.
TEST_P(AssetScope, a_range_across_many_reads_arrives_intact) {
    const auto video = data_ / "media-cache" / "3" / "long.mp4";
    std::string bytes(300'000, '\0');
    // i * 7919 alone repeats every 256 bytes in its low byte. Adding i / 251 shifts the pattern as
    // it goes on, so a slice displaced by a multiple of 256, as a skipped or repeated block would
    // cause, does not look right by accident.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    write(video, bytes);
    // Both ends are inclusive, so the slice has 240001 - 65530 + 1 = 174472 bytes. It starts six
    // bytes before 65536, so it is aligned to no such block.
    const auto slice = get(video, true, "GET", "bytes=65530-240001");
    EXPECT_EQ(slice.status, 206);
    EXPECT_EQ(slice.header("content-range"), "bytes 65530-240001/300000");
    // Compared inside EXPECT_TRUE so that a failure reports the size instead of printing both
    // strings in full.
    EXPECT_TRUE(slice.body == bytes.substr(65530, 240001 - 65530 + 1)) << "slice of " << slice.body.size() << " bytes differs";
    const auto whole = get(video);
    EXPECT_TRUE(whole.body == bytes) << "whole file of " << whole.body.size() << " bytes differs";
}

// The name becomes part of each test's name, for which GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, AssetScope,
                         ::testing::Values(Layout{"data_in_home_local_share", true}, Layout{"data_outside_home", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qp::platform
