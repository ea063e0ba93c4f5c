// TDLib loads on a thread of its own, off the path to the bridge's first answer. Whoever asks the service
// anything meanwhile waits for the load and for the stored accounts' clients, so nobody sees TDLib as
// unavailable, or an account as unconnected, only because the load has not finished yet.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::ServiceTest;

class BackgroundLoadTest : public ServiceTest {
protected:
    // Starts without waiting for anything, as the application's setup step does.
    void start_in_background(bool deferred = false) {
        ASSERT_TRUE(TdApi::load({test::fake_library()}));
        world.control();
        ServiceOptions options;
        options.executable_path = test::fake_directory() / "quillposter";
        options.clock = clock;
        options.defer_load = deferred;
        service.emplace(TelegramService::initialize(shell, *database, *logger, dir.path(), options));
    }

    // A deferred start, then first_step, then the questions the page asks first.
    void expect_deferred_until(const std::function<void(const TelegramService&)>& first_step) {
        const auto account = add_account("Sales");
        start_in_background(true);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(service->loading_begun());
        first_step(*service);
        const auto status = service->runtime_status();
        EXPECT_TRUE(service->loading_begun());
        EXPECT_TRUE(status.available);
        EXPECT_TRUE(service->client_id(account.id).has_value());
    }
};

TEST_F(BackgroundLoadTest, the_first_questions_after_start_see_the_loaded_library_and_the_restored_accounts) {
    const auto account = add_account("Sales");
    start_in_background();
    // Asked at once, each from a thread of its own, as commands arriving right after start are.
    auto status = std::async(std::launch::async, [&] { return service->runtime_status(); });
    auto client = std::async(std::launch::async, [&] { return service->client_id(account.id); });
    auto listed = std::async(std::launch::async, [&] { return service->accounts(); });

    const auto seen = status.get();
    EXPECT_TRUE(seen.available);
    EXPECT_EQ(seen.version, "1.8.67");
    EXPECT_EQ(seen.error, std::nullopt);
    EXPECT_TRUE(client.get().has_value());
    const auto rows = listed.get();
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].connection_state, "connecting");
}

TEST_F(BackgroundLoadTest, an_account_begun_right_after_start_gets_its_client) {
    start_in_background();
    auto created = service->begin_login(BeginTelegramLoginInput{"Desk", 12345, "0123456789abcdef0123"});
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(service->client_id(created->id).has_value());
}

// While the start-up starts its own threads, nothing may hold the dynamic loader's locks they need: a
// deferred load has not begun, whatever the wait, until the start-up or a first question starts it.
TEST_F(BackgroundLoadTest, a_deferred_load_begins_when_the_start_up_asks_for_it) {
    expect_deferred_until([](const TelegramService& telegram) { telegram.begin_loading(); });
}

TEST_F(BackgroundLoadTest, a_deferred_load_begins_when_a_question_needs_tdlib) {
    expect_deferred_until([](const TelegramService&) {});
}

TEST_F(BackgroundLoadTest, an_undeferred_load_begins_with_the_service) {
    start_in_background();
    EXPECT_TRUE(service->loading_begun());
}

TEST_F(BackgroundLoadTest, a_missing_library_is_reported_once_the_load_has_failed) {
    ServiceOptions options;
    options.executable_path = dir.path() / "bin" / "quillposter";
    options.clock = clock;
    service.emplace(TelegramService::initialize(shell, *database, *logger, dir.path(), options));
    const auto status = service->runtime_status();
    EXPECT_FALSE(status.available);
    ASSERT_TRUE(status.error.has_value());
    EXPECT_TRUE(status.error->starts_with("The bundled TDLib runtime was not found.")) << *status.error;
}

TEST_F(BackgroundLoadTest, a_service_dropped_while_loading_lets_go_of_everything) {
    add_account("Sales");
    start_in_background();
    service.reset();
    // TearDown waits until no thread of the runtime is left; the loader counts as one.
}

}  // namespace
}  // namespace qp::telegram
