// The application's stop: every client is closed before the process ends, within a bound.
#include <gtest/gtest.h>

#include <future>

#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::eventually;
using test::ServiceTest;

TEST_F(ServiceTest, a_stop_closes_every_client_and_waits_for_tdlib_to_report_them_closed) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(first.id, "wait_phone_number");
    QP_WAIT_STATE(second.id, "wait_phone_number");

    EXPECT_TRUE(service->shut_down(std::chrono::seconds(3)));
    EXPECT_FALSE(service->client_id(first.id));
    EXPECT_FALSE(service->client_id(second.id));
    EXPECT_EQ(world.control().requests("close").size(), 2u);
    for (const auto& account : {first, second}) {
        EXPECT_EQ(row(account.id).authorization_state, "closed");
        EXPECT_EQ(row(account.id).connection_state, "disconnected");
    }
    // Nothing is nudged back to life afterwards, and the background threads end.
    clock->advance(std::chrono::seconds(10));
    EXPECT_TRUE(eventually([] { return running_threads() == 0; }));
    EXPECT_EQ(log_text().find("tdlib_close_timeout"), std::string::npos);
}

TEST_F(ServiceTest, a_client_that_does_not_close_in_time_is_given_up_and_logged) {
    const auto account = add_account("Stuck");
    start_with_double();
    beat->tick();
    QP_WAIT_STATE(account.id, "wait_phone_number");
    world.call({{"op", "inject"}, {"method", "close"}, {"action", "hold"}});

    // The stop polls every 20 ms of the clock's time; its first wait tells that it has begun.
    const auto begun = clock->steady_now();
    auto stopped = std::async(std::launch::async, [&] { return service->shut_down(std::chrono::seconds(3)); });
    ASSERT_TRUE(clock->wait_for_deadline(begun + std::chrono::milliseconds(20)));
    clock->advance(std::chrono::seconds(3));
    EXPECT_FALSE(stopped.get());
    EXPECT_NE(log_text().find("tdlib_close_timeout"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("1 of 1 Telegram clients did not close in time"), std::string::npos);
    world.call({{"op", "release_held"}});
}

}  // namespace
}  // namespace qp::telegram
