// The bot service on its own: the Bot API client against the fake over HTTPS, the token check, and the
// worker registry with worker tasks that the test runs by hand.
#include <gmock/gmock.h>

#include <deque>
#include <future>

#include "bot_world.hpp"

namespace qp::bots {
namespace {

using fake_bot_api::FakeBotApi;
using fake_http::Reply;
using test::kToken;
using namespace std::chrono_literals;

// Checks token validation and escaping as plain functions, then runs the bot service against the
// HTTPS fake. Single API calls go through call(), which blocks until the callback delivers, and
// are judged by their error codes. The worker tests rely on a post option that only queues:
// starting a bot adds a task, and nothing of the worker runs until run_jobs() drains the queue.
// Rows for enabled bots must be inserted before start(), since start-up is what reads them.
TEST(BotToken, shape_check) {
    // After the first colon at least 20 characters are needed: 19 fail, while ten a's, a second
    // colon and nine b's make 20 and pass. Blanks around the token are tolerated, an empty or
    // non-numeric part before the colon is not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"  123:" + std::string(20, 'a') + "  ", true},
        {"123:" + std::string(19, 'a'), false},
        {":" + std::string(20, 'a'), false},
        {"12a3:" + std::string(20, 'a'), false},
        {std::string(30, '1'), false},
        {"1:" + std::string(10, 'a') + ":" + std::string(9, 'b'), true},
        {"", false},
    };
    for (const auto& [token, valid] : cases) {
        SCOPED_TRACE(token);
        const auto checked = validate_token(token);
        EXPECT_EQ(static_cast<bool>(checked), valid);
        if (!checked) {
            EXPECT_EQ(checked.error(), "BOT_TOKEN_INVALID");
        }
    }
}

TEST(BotToken, path_segment_escapes_everything_but_the_token_alphabet) {
    EXPECT_EQ(token_segment("123:Ab_-9"), "bot123:Ab_-9");
    // A raw slash, question mark or hash would end the path segment early, and a bare percent sign
    // would read as an escape, so each becomes its hex form.
    EXPECT_EQ(token_segment("1:a/b?c#d%e f"), "bot1:a%2Fb%3Fc%23d%25e%20f");
}

class BotServiceTest : public test::BotWorld {
protected:
    BotOptions options() {
        auto options = on_fake();
        options.post = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        return options;
    }
    // Hides the base fixture's start(), which would fill the service member and set the manual
    // clock; here the tests own their service as a local.
    Result<BotService> start(BotOptions given) {
        return initialize(std::move(given));
    }
    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            // Taken off the queue before it runs, because a job may post another; the loop then
            // goes on until those are done too.
            jobs.pop_front();
            job();
        }
    }
    ApiResult call(const BotService& service, const std::string& token = kToken) {
        std::promise<ApiResult> promise;
        auto future = promise.get_future();
        // The promise lives in this frame; waiting in get() keeps it alive until the callback has
        // set the result.
        service.api(token, "getMe", Json::object(), [&promise](ApiResult result) { promise.set_value(std::move(result)); });
        return future.get();
    }
    void insert_bot(std::int64_t id, bool enabled) {
        auto connection = database->connect();
        ASSERT_TRUE(connection);
        // Bot 1 gets uuid u1, token reference r1 and Telegram id t1. The reference must match the
        // name stored in the keychain below.
        auto statement = connection->prepare(
            "INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username,"
            "enabled) VALUES (?1,'u'||?1,'r'||?1,'n','t'||?1,'d','',?2)");
        ASSERT_TRUE(statement);
        statement->bind(1, id).bind(2, enabled);
        ASSERT_TRUE(statement->run());
        // A running worker polls with the bot's token, which the fake holds open until the test ends.
        ASSERT_TRUE(keychain->store(secrets::kBotService, "r" + std::to_string(id), kToken));
    }

    std::deque<std::function<void()>> jobs;
};

TEST_F(BotServiceTest, api_results_and_transport_failures) {
    auto service = start(options());
    ASSERT_TRUE(service) << service.error();
    // An envelope without a result member still counts as success and yields null.
    fake.script(kToken, "getMe", FakeBotApi::envelope({{"ok", true}}));
    auto bare = call(*service);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->is_null());

    fake.script(kToken, "getMe",
                FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", {{"retry_after", 7}}}}, 429));
    auto limited = call(*service);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, "BOT_RATE_LIMIT");
    EXPECT_EQ(limited.error().retry_after, 7);

    // Well-formed JSON of 16 MiB plus 23 bytes of wrapper, so the refusal comes from the size and
    // not from the syntax.
    Reply huge = Reply::json(200, "{\"ok\":true,\"result\":\"" + std::string(16 * 1024 * 1024, 'x') + "\"}");
    fake.script(kToken, "getMe", huge);
    auto too_large = call(*service);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().code, "BOT_RESPONSE_INVALID");
}

TEST_F(BotServiceTest, a_held_answer_times_out) {
    auto given = options();
    given.timeout = 300ms;
    auto service = start(std::move(given));
    ASSERT_TRUE(service);
    fake.script(kToken, "getMe", Reply::held());
    auto answer = call(*service);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "BOT_TIMEOUT");
    fake.release_held();
}

TEST_F(BotServiceTest, unreachable_or_untrusted_servers_are_network_failures) {
    {
        auto given = options();
        given.base_url = "https://localhost:9";
        auto service = start(std::move(given));
        ASSERT_TRUE(service);
        auto answer = call(*service);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "BOT_NETWORK_UNAVAILABLE");
    }
    {
        // A fresh authority, while options() hands over the shared one's bundle: the handshake
        // fails although this server knows the token.
        auto other = fake_http::TestCertificateAuthority::make();
        FakeBotApi stranger(*other);
        stranger.add_token(kToken, {{"id", 1}});
        auto given = options();
        given.base_url = stranger.base();
        auto service = start(std::move(given));
        ASSERT_TRUE(service);
        auto answer = call(*service);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "BOT_NETWORK_UNAVAILABLE");
        // The token travels in the request path, so an empty list shows it never reached the
        // stranger.
        EXPECT_TRUE(stranger.requests().empty());
    }
}

TEST_F(BotServiceTest, a_client_that_cannot_be_built_ends_the_start) {
    auto given = options();
    given.make_client = [](http::CurlClientOptions) -> Result<std::shared_ptr<http::AsyncClient>> {
        return fail("no libcurl");
    };
    auto service = start(std::move(given));
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error(), "BOT_CLIENT_UNAVAILABLE");
    auto plain = options();
    // A plain http address is refused at start, not at the first call.
    plain.base_url = "http://127.0.0.1:1";
    auto refused = start(std::move(plain));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "BOT_CLIENT_UNAVAILABLE");
}

TEST_F(BotServiceTest, start_up_runs_a_worker_for_each_enabled_bot) {
    insert_bot(1, true);
    insert_bot(2, false);
    auto service = start(options());
    ASSERT_TRUE(service);
    // The entry is there while the task is still queued; the running count is asked for only after
    // the task has run.
    EXPECT_EQ(service->registered_workers(), std::vector<std::int64_t>{1});
    run_jobs();
    EXPECT_EQ(service->running_workers(), 1u);
    EXPECT_EQ(service->registered_workers(), std::vector<std::int64_t>{1});
}

TEST_F(BotServiceTest, the_registry_keeps_one_worker_per_bot_across_stop_and_start) {
    insert_bot(1, true);
    auto service = start(options());
    ASSERT_TRUE(service);
    run_jobs();
    ASSERT_EQ(service->running_workers(), 1u);

    // A second start of a running bot does nothing.
    service->start_worker(1);
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(service->running_workers(), 1u);

    // Stop, then start before the old worker has gone: the old one leaves without taking the new entry.
    service->stop_worker(1);
    // Stopping counts at once, even though the old worker may still sit in its held poll.
    EXPECT_EQ(service->running_workers(), 0u);
    service->start_worker(1);
    ASSERT_EQ(jobs.size(), 1u);
    run_jobs();
    EXPECT_EQ(service->running_workers(), 1u);
    EXPECT_EQ(service->registered_workers(), std::vector<std::int64_t>{1});
    service->start_worker(1);
    EXPECT_TRUE(jobs.empty()) << "a further start adds no worker";

    // A stop that arrives before the worker first runs: the worker sees it and leaves.
    service->stop_worker(1);
    service->start_worker(1);
    service->stop_worker(1);
    // The task posted by the start is still queued here; running it must leave no entry behind.
    run_jobs();
    EXPECT_EQ(service->running_workers(), 0u);
    EXPECT_TRUE(service->registered_workers().empty());
}

TEST_F(BotServiceTest, a_worker_leaves_when_its_bot_is_gone_or_disabled) {
    insert_bot(1, true);
    auto service = start(options());
    ASSERT_TRUE(service);
    {
        auto connection = database->connect();
        // Disabled after start-up has registered the worker but before its task runs, so the
        // worker has to read the row again itself.
        ASSERT_TRUE(connection->exec("UPDATE telegram_bots SET enabled=0 WHERE id=1"));
    }
    run_jobs();
    EXPECT_TRUE(service->registered_workers().empty());
    service->start_worker(5);
    run_jobs();
    EXPECT_TRUE(service->registered_workers().empty());
    EXPECT_EQ(service->running_workers(), 0u);
}

TEST_F(BotServiceTest, set_error_keeps_the_code_before_the_first_colon) {
    insert_bot(1, true);
    auto service = start(options());
    ASSERT_TRUE(service);
    // No run_jobs() in this test: the queued worker never starts and cannot overwrite the error
    // being checked.
    service->set_error(1, "Unable to access the store: locked");
    EXPECT_EQ(service->get_bot(1)->last_error, "Unable to access the store");
    EXPECT_EQ(service->get_bot(1)->status, "error");
    // Without a colon the whole text is the code, cut from 100 to 80 characters.
    service->set_error(1, std::string(100, 'E'));
    EXPECT_EQ(service->get_bot(1)->last_error, std::string(80, 'E'));
    EXPECT_EQ(service->bot_runtime(1)->token_reference, "r1");
    EXPECT_EQ(service->bot_runtime(9).error(), "Query returned no rows");
}

}  // namespace
}  // namespace qp::bots
