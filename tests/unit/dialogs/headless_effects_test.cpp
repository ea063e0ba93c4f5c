// The test build's record of headless desktop effects: what an outside test reads to see notices and
// opened addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/headless_desktop.hpp"
#include "support/temp_dir.hpp"

namespace qp::platform {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HeadlessEffects, EachNoticeAndAddressIsOneLineReadableByTheUserOnly) {
    test::TempDir dir("effects");
    // Both effects go through one recorder, so the lines in the file follow the order of the calls
    // below.
    auto effects = std::make_shared<EffectsRecorder>(dir.path());
    HeadlessNotifier notifier(effects);
    HeadlessOpener opener(effects);
    // The body holds a real line break and quotes; they have to be escaped in the JSON, or one
    // notice would spread over two lines.
    notifier.show({"QuillPoster update available", "Version 1.2.0 is ready to download.\n\"quoted\""});
    ASSERT_TRUE(opener.open_url("https://quillpost.app/download"));
    EXPECT_EQ(read_file(dir.path() / kHeadlessEffectsFile),
              "{\"kind\":\"notification\",\"title\":\"QuillPoster update available\","
              "\"body\":\"Version 1.2.0 is ready to download.\\n\\\"quoted\\\"\"}\n"
              "{\"kind\":\"open_url\",\"url\":\"https://quillpost.app/download\"}\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / kHeadlessEffectsFile).c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The opener keeps its own list of addresses besides the file; the notice is not in it.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://quillpost.app/download"});
}

}  // namespace
}  // namespace qp::platform
