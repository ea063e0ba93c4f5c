// The service draws every identifier it makes from the random source it is given.
#include <gtest/gtest.h>

#include "common/random.hpp"
#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::ServiceTest;

TEST_F(ServiceTest, account_uuids_and_request_ids_come_from_the_injected_source) {
    // start_with does not load the double, so the test does it first; the control connection needs
    // the loaded double.
    ASSERT_TRUE(TdApi::load({test::fake_library()}));
    world.control();
    ServiceOptions options;
    options.executable_path = test::fake_directory() / "quillposter";
    options.random = std::make_shared<SeededRandom>(2024);
    start_with(std::move(options));

    // A second generator with the same seed replays the service's draws, so the order of the
    // uuid_v4 calls must match: the account's UUID, then the request id. Another draw in between,
    // say for the database key, would shift the sequence and fail the last check.
    SeededRandom expected(2024);
    auto account = service->begin_login({"Desk", 12345, "0123456789abcdef0123"});
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(account->account_uuid, uuid_v4(expected));
    EXPECT_EQ(account->session_directory, (dir.path() / "telegram" / account->account_uuid).string());

    auto state = service->request(account->id, Json{{"@type", "getCurrentState"}});
    ASSERT_TRUE(state) << state.error();
    const auto sent = world.control().requests("getCurrentState");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["request"]["@extra"]["request_id"], uuid_v4(expected));
}

}  // namespace
}  // namespace qp::telegram
