// A pause or cancel that lands during a delivery Telegram answers with a flood wait keeps the state the
// operator chose, and a resume inside the wait shows the wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/campaign_engine/engine_fixture.hpp"

namespace qp::campaigns::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(EngineTest, ACancelDuringADeliveryAnsweredWithAFloodWaitSaysNothingAfterCancelled) {
    const auto id = campaign("Hi", {"ann", "bob", "cy"}, 0, 0);
    telegram_.script = [](const SentPart&) -> std::optional<std::string> { return "CONTACT_SYNC_RATE_LIMITED:20"; };
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    ASSERT_TRUE(service().cancel(id));
    telegram_.hold(false);
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "cancelled");
    EXPECT_EQ(recipients(id), "skipped skipped skipped");
    const auto all = logs(id);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "info|cancelled|Campaign cancelled by user");
    for (const auto& line : all) EXPECT_THAT(line, Not(HasSubstr("flood_wait")));
    EXPECT_THAT(notification_titles(), Not(Contains("Telegram rate limit")));
    auto [stored, recount] = counters(id);
    EXPECT_EQ(stored, recount);
}

TEST_F(EngineTest, AResumeInsideAFloodWaitIsRateLimitedWithTheWaitLeft) {
    const auto id = campaign("Hi", {"ann", "bob"}, 0, 0);
    std::atomic<int> calls{0};
    telegram_.script = [&](const SentPart&) -> std::optional<std::string> {
        if (++calls == 1) return "CONTACT_SYNC_RATE_LIMITED:30";
        return std::nullopt;
    };
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(drive([&] { return column(id, "current_delay_seconds") == "27"; }, std::chrono::milliseconds(1)));
    ASSERT_TRUE(service().pause(id));
    const auto resumed = service().resume(id);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->status, "rate_limited");
    // The worker goes on counting down what was left of Telegram's wait, still rate limited.
    ASSERT_TRUE(drive([&] { return column(id, "current_delay_seconds") != "NULL"; }, std::chrono::milliseconds(1)));
    EXPECT_EQ(status(id), "rate_limited");
    EXPECT_LE(std::stoll(column(id, "current_delay_seconds")), 27);
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "completed");
    EXPECT_EQ(telegram_.sent().size(), 2u);
}

}  // namespace
}  // namespace qp::campaigns::test
