#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gio_opener.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/png_image.hpp"
#include "support/temp_dir.hpp"
#include "unit/platform_desktop/gtk_pump.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

TEST(PngImage, encoding_and_decoding_keep_every_pixel_including_alpha) {
    Image image{std::vector<std::uint8_t>(3 * 2 * 4), 3, 2};
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 37);
    // Fully transparent pixels keep their colour bytes too: the tray image is compared byte for byte.
    auto bytes = encode_png(image);
    ASSERT_TRUE(bytes) << bytes.error();
    auto decoded = decode_png(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->rgba, image.rgba);

    const test::TempDir temp("png");
    const fs::path& root = temp.path();
    ASSERT_TRUE(write_png(image, root / "out.png"));
    std::ifstream in(root / "out.png", std::ios::binary);
    const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, *bytes);
    EXPECT_FALSE(fs::exists(root / "out.png.tmp"));
}

TEST(PngImage, garbage_and_mismatched_buffers_are_errors) {
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(decode_png(garbage));
    EXPECT_FALSE(encode_png(Image{std::vector<std::uint8_t>(10), 2, 2}));
    EXPECT_FALSE(encode_png(Image{{}, 0, 0}));
}

TEST(HeadlessOpener, records_and_launches_nothing) {
    HeadlessOpener opener;
    EXPECT_TRUE(opener.open_url("https://my.telegram.org/apps"));
    EXPECT_TRUE(opener.open_path("/tmp/some folder"));
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://my.telegram.org/apps", "/tmp/some folder"}));
}

// A private XDG environment registers a handler that writes what it was given to a marker file, so the
// real GIO launch path is exercised without starting a browser or a file manager.
class GioOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "data" / "applications");
        fs::create_directories(root_ / "config");
        marker_ = root_ / "opened.txt";
        std::ofstream(root_ / "data" / "applications" / "qp-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=QP test handler\n"
            << "Exec=sh -c 'printf %s \"$1\" > " << marker_.string() << ".part && mv " << marker_.string()
            << ".part " << marker_.string() << "' sh %u\n"
            << "MimeType=x-scheme-handler/qptest;text/plain;\n";
        std::ofstream(root_ / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/qptest=qp-test-handler.desktop\n"
            << "text/plain=qp-test-handler.desktop\n";
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
        // GLib reads the XDG directories once per process; ctest runs each test in a process of its own.
        if (fs::path(g_get_user_data_dir()) != root_ / "data") {
            GTEST_SKIP() << "GLib read the XDG directories earlier in this process; run this test on its own";
        }
    }
    std::string marker_text() {
        EXPECT_TRUE(testing::pump_until([&] { return fs::exists(marker_); }));
        std::ifstream in(marker_);
        std::stringstream text;
        text << in.rdbuf();
        fs::remove(marker_);
        return text.str();
    }

    test::TempDir temp_{"gio"};
    const fs::path root_ = temp_.path();
    fs::path marker_;
};

TEST_F(GioOpenerTest, urls_and_files_open_with_their_default_handler) {
    GioOpener opener;
    ASSERT_TRUE(opener.open_url("qptest://open/this"));
    EXPECT_EQ(marker_text(), "qptest://open/this");

    const fs::path note = root_ / "a note.txt";
    std::ofstream(note) << "hello\n";
    ASSERT_TRUE(opener.open_path(note));
    // GIO hands a local file to the program as its path.
    EXPECT_EQ(marker_text(), note.string());
}

TEST_F(GioOpenerTest, a_scheme_without_a_handler_is_an_error_text) {
    GioOpener opener;
    auto status = opener.open_url("qp-no-such-scheme://x");
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().empty());
}

}  // namespace
}  // namespace qp::platform
