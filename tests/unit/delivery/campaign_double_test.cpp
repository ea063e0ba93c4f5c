// Campaign sending against the TDLib double: Markdown read once with its entities in UTF-16 units, a
// filled text sent without a second parse, the double's send journal, delayed verdicts and injected
// flood waits on one kind of content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"
#include "unit/delivery/delivery_fixture.hpp"

namespace qp::telegram::test {
namespace {

// Reads one JSON object per line. A missing file gives an empty list, while a malformed line
// throws and so fails the test.
std::vector<nlohmann::json> journal_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST_F(DeliveryTest, campaign_markdown_gives_entities_in_utf16_units) {
    start_online();
    auto parsed = service->parse_campaign_markdown(account.id, "**Hi 😀** __it__ `x*y` [shop](https://s.example/?a=1) **open");
    ASSERT_TRUE(parsed) << parsed.error();
    // The last pair of asterisks is never closed, so it stays in the text and yields no entity.
    EXPECT_EQ((*parsed)["text"], "Hi 😀 it x*y shop **open");
    const auto entities = plain((*parsed)["entities"]);
    ASSERT_EQ(entities.size(), 4u);
    // The emoji takes two UTF-16 units, so "Hi 😀" has length 2 + 1 + 2 = 5 and "it" starts at 6
    // after the space. "x*y" then covers 9 to 11 and "shop" starts at 13. Counting code points
    // would put each later offset one too low.
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"textEntityTypeBold", 0, 5}, {"textEntityTypeItalic", 6, 2}, {"textEntityTypeCode", 9, 3},
        {"textEntityTypeTextUrl", 13, 4}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entities[i]["type"]["@type"], std::get<0>(expected[i])) << i;
        EXPECT_EQ(entities[i]["offset"], std::get<1>(expected[i])) << i;
        EXPECT_EQ(entities[i]["length"], std::get<2>(expected[i])) << i;
    }
    EXPECT_EQ(entities[3]["type"]["url"], "https://s.example/?a=1");
}

TEST_F(DeliveryTest, a_formatted_campaign_text_is_sent_as_it_stands_and_journaled) {
    qp::test::TempDir directory("journal");
    const auto journal = directory.path() / "sent.jsonl";
    ::setenv("QP_FAKE_TDLIB_SEND_JOURNAL", journal.c_str(), 1);
    // The journal variable is already in the environment when the double is loaded and started
    // here.
    start_online();
    world.call({{"op", "send_delay"}, {"min_ms", 20}, {"max_ms", 60}});
    // The asterisks are literal text and the one entity covers "Hi". A second Markdown parse would
    // strip them and make "not bold" bold.
    const Json text = {{"@type", "formattedText"},
                       {"text", "Hi **not bold**"},
                       {"entities", {{{"@type", "textEntity"}, {"offset", 0}, {"length", 2},
                                      {"type", {{"@type", "textEntityTypeBold"}}}}}}};
    auto sent = service->send_campaign_formatted(account.id, std::to_string(kChat), text);
    ASSERT_TRUE(sent) << sent.error();
    // Parsing could go out as a request or be executed synchronously, so both logs must be free of
    // it.
    EXPECT_TRUE(sent_requests("parseMarkdown").empty());
    EXPECT_TRUE(executed_requests("parseMarkdown").empty());
    EXPECT_EQ(sent_requests("sendMessage").at(0)["input_message_content"]["text"], plain(text));

    // A flood wait injected on documents only: the text above passed, the file fails as TDLib reports it.
    world.call({{"op", "inject"}, {"method", "sendMessage"}, {"content", "inputMessageDocument"},
                {"action", "send_failed"},
                {"error", {{"@type", "error"}, {"code", 429}, {"message", "Too Many Requests: retry after 2"}}}});
    auto flooded = service->send_campaign_attachment(account.id, std::to_string(kChat), "/files/a.pdf", "cap", "pdf");
    ASSERT_FALSE(flooded);
    // The seconds to wait are taken from TDLib's message, "retry after 2", and put behind the
    // code.
    EXPECT_EQ(flooded.error(), "CONTACT_SYNC_RATE_LIMITED:2");
    // The injected error served one send, so the same document now goes through.
    auto again = service->send_campaign_attachment(account.id, std::to_string(kChat), "/files/a.pdf", "cap", "pdf");
    ASSERT_TRUE(again) << again.error();
    ::unsetenv("QP_FAKE_TDLIB_SEND_JOURNAL");

    // Only what was reported as sent is in the journal.
    const auto lines = journal_lines(journal);
    // Three sends were tried and two succeeded: the text and the second attempt at the document.
    ASSERT_EQ(lines.size(), 2u);
    // The journal holds the id as a number while the service returns it as a string, hence the
    // conversion.
    EXPECT_EQ(lines[0], (nlohmann::json{{"chat_id", kChat}, {"kind", "text"}, {"text", "Hi **not bold**"},
                                        {"path", nullptr}, {"message_id", std::stoll(*sent)}}));
    EXPECT_EQ(lines[1], (nlohmann::json{{"chat_id", kChat}, {"kind", "document"}, {"text", "cap"},
                                        {"path", "/files/a.pdf"}, {"message_id", std::stoll(*again)}}));
}

}  // namespace
}  // namespace qp::telegram::test
