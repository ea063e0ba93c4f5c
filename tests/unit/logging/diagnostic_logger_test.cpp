/*
 * Checks the diagnostic log from two sides: the exact text of a single line, through format_line
 * with fixed times, and the file on disk, through initialize and write in temporary directories.
 * The format tests compare whole strings; the file tests run on real time, so they match patterns
 * or line endings instead. Because initialize writes a startup line of its own, an intact file
 * holds one more line per start than the test wrote.
 */
#include "logging/diagnostic_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace qp::logging {
namespace {

using ::testing::StartsWith;

using test::TempDir;

// A file that cannot be opened gives an empty vector rather than an error, so callers assert the
// size before they index.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// 2024-03-05T07:08:09 UTC
constexpr std::int64_t kTime = 1709622489;

TEST(DiagnosticLogFormat, time_is_rfc3339_utc_with_the_shortest_exact_fraction) {
    struct Case {
        std::uint32_t nanoseconds;
        const char* time;
    };
    // The fraction has zero, three, six or nine digits, whichever is the fewest that loses
    // nothing: 123456000 ns fits in six as .123456, while 1 ns needs all nine.
    const Case cases[] = {
        {0, "2024-03-05T07:08:09+00:00"},
        {500000000, "2024-03-05T07:08:09.500+00:00"},
        {1000000, "2024-03-05T07:08:09.001+00:00"},
        {123456000, "2024-03-05T07:08:09.123456+00:00"},
        {1000, "2024-03-05T07:08:09.000001+00:00"},
        {123456789, "2024-03-05T07:08:09.123456789+00:00"},
        {1, "2024-03-05T07:08:09.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticLogger::format_line(kTime, c.nanoseconds, "INFO", "app_startup", "hello"),
                  std::string(c.time) + " [INFO] app_startup: hello\n");
    }
    EXPECT_EQ(DiagnosticLogger::format_line(0, 0, "WARN", "e", "m"), "1970-01-01T00:00:00+00:00 [WARN] e: m\n");
}

TEST(DiagnosticLogFormat, event_names_keep_ascii_letters_digits_and_underscores) {
    struct Case {
        std::string event;
        std::string kept;
    };
    // The limit of 64 counts kept characters, not input: "a-b c" gives "abc", so 61 of the 70
    // underscores still fit and the "z" falls off. Accented letters are dropped, not replaced by
    // plain ones, and a name with nothing left is written empty.
    const Case cases[] = {
        {"bot update/failed!", "botupdatefailed"},
        {"tdlib_load_2", "tdlib_load_2"},
        {std::string(80, 'a'), std::string(64, 'a')},
        {"a-b c" + std::string(70, '_') + "z", "abc" + std::string(61, '_')},
        {"!!! ---", ""},
        {"日志événement", "vnement"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticLogger::format_line(kTime, 0, "ERROR", c.event, "m"),
                  "2024-03-05T07:08:09+00:00 [ERROR] " + c.kept + ": m\n")
            << c.event;
    }
}

TEST(DiagnosticLogFormat, messages_lose_line_breaks_and_are_cut_at_500_characters) {
    // Returns only the message part: the prefix is cut from the front and the closing newline from
    // the end.
    const auto message_of = [](std::string_view message) {
        std::string line = DiagnosticLogger::format_line(kTime, 0, "INFO", "e", message);
        const std::string prefix = "2024-03-05T07:08:09+00:00 [INFO] e: ";
        EXPECT_THAT(line, StartsWith(prefix));
        EXPECT_EQ(line.back(), '\n');
        return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    };
    // Each break character becomes one space, so "\r\n" leaves two.
    EXPECT_EQ(message_of("first line\r\nsecond\rthird\nfourth"), "first line  second third fourth");
    EXPECT_EQ(message_of(std::string(600, 'x')), std::string(500, 'x'));
    EXPECT_EQ(message_of(std::string(500, 'x')), std::string(500, 'x'));

    // The limit counts characters, not bytes: these 500 take 1500 bytes in UTF-8 and must come
    // through whole.
    std::string chinese;
    for (int i = 0; i < 500; ++i) chinese += "汉";
    EXPECT_EQ(message_of(chinese), chinese);
    EXPECT_EQ(message_of(chinese + "字字"), chinese);
    std::string emoji;
    for (int i = 0; i < 501; ++i) emoji += "😀";
    // Each emoji is four bytes, so the 500 kept make 2000 bytes and the cut never splits one.
    EXPECT_EQ(message_of(emoji), emoji.substr(0, 500 * 4));
    EXPECT_EQ(message_of(""), "");
}

TEST(DiagnosticLogger, initialize_writes_the_startup_line_to_a_private_file) {
    TempDir dir;
    // Neither "data" nor "logs" exists yet, so initialize has to create both levels.
    auto logger = DiagnosticLogger::initialize(dir.path() / "data");
    ASSERT_TRUE(logger) << logger.error();
    EXPECT_EQ(logger->path(), dir.path() / "data" / "logs" / "quillpost.log");
    struct stat info {};
    ASSERT_EQ(::stat(logger->path().c_str(), &info), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(logger->write("WARN", "bot_update_failed", "timeout"));
    const auto lines = lines_of(logger->path());
    ASSERT_EQ(lines.size(), 2u);
    const std::regex line(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00 \[INFO\] app_startup: )"
        R"(QuillPoster native core started$)");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    EXPECT_THAT(lines[1], ::testing::EndsWith(" [WARN] bot_update_failed: timeout"));

    // A second start appends; the file only grows.
    ASSERT_TRUE(DiagnosticLogger::initialize(dir.path() / "data"));
    // Two lines from before plus the second startup line.
    EXPECT_EQ(lines_of(logger->path()).size(), 3u);
}

TEST(DiagnosticLogger, a_deleted_file_is_created_again_by_the_next_line) {
    TempDir dir;
    auto logger = DiagnosticLogger::initialize(dir.path());
    ASSERT_TRUE(logger);
    std::filesystem::remove(logger->path());
    // The write goes through a copy, which must find the file by its path just as the original
    // would.
    const DiagnosticLogger copy = *logger;
    ASSERT_TRUE(copy.write("INFO", "route_changed", "telegram/accounts"));
    const auto lines = lines_of(logger->path());
    // The startup line went with the deleted file, and recreating the file does not write it
    // again.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" [INFO] route_changed: telegram/accounts"));
}

TEST(DiagnosticLogger, failures_are_reported_with_their_messages) {
    TempDir dir;
    { std::ofstream blocker(dir.path() / "logs"); }
    // A plain file now occupies the name "logs", so the directory cannot be made.
    auto logger = DiagnosticLogger::initialize(dir.path());
    ASSERT_FALSE(logger);
    EXPECT_THAT(logger.error(), StartsWith("Unable to create the diagnostic log directory: "));

    // Here the start succeeds and the path is spoiled afterwards, so the error has to come from
    // write.
    TempDir other;
    auto working = DiagnosticLogger::initialize(other.path());
    ASSERT_TRUE(working);
    std::filesystem::remove(working->path());
    std::filesystem::create_directory(working->path());  // a directory where the file should be
    auto written = working->write("INFO", "e", "m");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), StartsWith("Unable to write the diagnostic log: "));
}

TEST(DiagnosticLogger, lines_from_many_threads_never_interleave) {
    TempDir dir;
    auto logger = DiagnosticLogger::initialize(dir.path());
    ASSERT_TRUE(logger);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes through its own copy, so whole lines must hold across copies and
            // not just within one object.
            const DiagnosticLogger copy = *logger;
            for (int i = 0; i < 100; ++i) {
                ASSERT_TRUE(copy.write("INFO", "worker_" + std::to_string(t), std::string(400, static_cast<char>('a' + t))));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = lines_of(logger->path());
    // Eight threads with 100 lines each, plus the startup line, which the loop below skips.
    ASSERT_EQ(lines.size(), 801u);
    // The back-reference demands 400 equal letters, so a line with a piece of another thread's
    // text in it cannot match.
    const std::regex whole(R"(^\S+ \[INFO\] worker_(\d): ([a-h])\2{399}$)");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, whole)) << lines[i];
        // Ties the letter to the thread: worker_3 must carry "d".
        EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
    }
}

}  // namespace
}  // namespace qp::logging
