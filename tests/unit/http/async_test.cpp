// The asynchronous client: results by callback, many transfers on one thread, cancellation and stop.
#include <gmock/gmock.h>

#include <future>
#include <mutex>
#include <thread>

#include "http/async_client.hpp"
#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using namespace std::chrono_literals;

// Runs AsyncClient against a loopback server and checks that a started transfer ends in a
// callback, whether it is answered, fails, is cancelled or is stopped. An Outcome hands its
// callback to start() and turns the result into a future the test thread can wait on. Held replies
// keep transfers open for as long as a test needs, and waiting for the server to have seen them
// makes sure they are running before the next step. The last test does the same in a child process
// that exits while a callback is still at work.
std::shared_ptr<AsyncClient> make_async(CurlClientOptions options = {}) {
    auto client = AsyncClient::create(std::move(options));
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
}

// Collects one callback's result; a second call fails the test.
struct Outcome {
    std::promise<std::expected<Response, Error>> promise;
    // Taken from the promise above, so the two members must stay in this order.
    std::future<std::expected<Response, Error>> future = promise.get_future();
    // Atomic because the callback may run on the client's thread while the test thread reads the
    // count.
    std::atomic<int> calls{0};

    AsyncClient::Done done() {
        // The callback keeps a pointer to this object, so an Outcome must stay in place until its
        // transfer has ended.
        return [this](std::expected<Response, Error> result) {
            // Fulfilling a promise twice throws, so only the first call sets it. Later calls just
            // raise the count, which a test has to read.
            if (calls.fetch_add(1) == 0) promise.set_value(std::move(result));
        };
    }
    std::expected<Response, Error> get() {
        if (future.wait_for(kGiveUp) != std::future_status::ready) {
            return std::unexpected(Error{ErrorKind::timeout, "no callback"});
        }
        // Moves the result out of the future, so get() can be called once per Outcome.
        return future.get();
    }
};

TEST(AsyncClient, held_transfers_do_not_block_others_and_each_answers_once) {
    FakeHttpServer server;
    server.on("GET", "/held", Reply::held());
    server.on("GET", "/quick", Reply::text(200, "quick"));
    auto client = make_async();

    Outcome held[3];
    for (auto& outcome : held) client->start(request_to(server.url("/held")), outcome.done());
    // Without this wait the quick request could be served before the held ones are under way, and
    // the test would prove nothing about blocking.
    ASSERT_TRUE(server.wait_for_requests(3));
    Outcome quick;
    client->start(request_to(server.url("/quick")), quick.done());
    const auto answer = quick.get();
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->body, "quick");

    server.release_held();
    for (auto& outcome : held) {
        const auto result = outcome.get();
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(result->status, 200);
    }
    // Stopped before the counts are read, so that no transfer is left that could still call back.
    client->stop();
    for (auto& outcome : held) EXPECT_EQ(outcome.calls.load(), 1);
    EXPECT_EQ(quick.calls.load(), 1);
}

TEST(AsyncClient, failures_come_back_with_their_kind) {
    FakeHttpServer server;
    server.on("GET", "/held", Reply::held());
    server.on("GET", "/big", Reply::text(200, std::string(2048, 'x')));
    auto client = make_async();

    struct Case {
        const char* name;
        Request request;
        ErrorKind kind;
    };
    auto timed_out = request_to(server.url("/held"));
    // Replaces the two-minute bound from request_to, since here the time-out itself is what is
    // tested.
    timed_out.timeout = 200ms;
    auto too_big = request_to(server.url("/big"));
    // The reply has 2,048 bytes, twice what is allowed here.
    too_big.max_response_bytes = 1024;
    auto malformed = request_to("ftp://127.0.0.1/");
    auto unreachable = request_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    Case cases[] = {
        {"time-out", timed_out, ErrorKind::timeout},
        {"size cap", too_big, ErrorKind::too_large},
        {"refused before it starts", malformed, ErrorKind::other},
        {"nobody listening", unreachable, ErrorKind::connect},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        client->start(c.request, outcome.done());
        const auto result = outcome.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    }
}

TEST(AsyncClient, cancelling_a_token_ends_its_transfer_only) {
    FakeHttpServer server;
    server.on("GET", "/held", Reply::held());
    auto client = make_async();
    auto first = request_to(server.url("/held"));
    auto second = request_to(server.url("/held"));
    Outcome cancelled, kept;
    client->start(first, cancelled.done());
    client->start(second, kept.done());
    ASSERT_TRUE(server.wait_for_requests(2));
    // The token is cancelled through the request the test kept, after start() was given it, so it
    // must still reach the running transfer.
    first.cancel.cancel();
    const auto result = cancelled.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
    // Looks without waiting: the second transfer must still be open after the first one has ended.
    // Its success after the release shows that it was not harmed.
    EXPECT_EQ(kept.future.wait_for(0ms), std::future_status::timeout);
    server.release_held();
    EXPECT_TRUE(kept.get());
}

TEST(AsyncClient, stop_ends_running_transfers_and_refuses_later_ones) {
    FakeHttpServer server;
    server.on("GET", "/held", Reply::held());
    auto client = make_async();
    Outcome held[2];
    for (auto& outcome : held) client->start(request_to(server.url("/held")), outcome.done());
    ASSERT_TRUE(server.wait_for_requests(2));
    // The held answers are never released: only the stop can end these transfers.
    client->stop();
    for (auto& outcome : held) {
        // A wait of zero means the callbacks must have run by the time stop() returns, not some
        // time later.
        ASSERT_EQ(outcome.future.wait_for(0ms), std::future_status::ready);
        const auto result = outcome.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
    }
    Outcome late;
    client->start(request_to(server.url("/held")), late.done());
    // A stopped client still answers, and does so before start() returns, so a caller is not left
    // waiting for a callback.
    ASSERT_EQ(late.future.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(late.get().error().kind, ErrorKind::cancelled);
    // Stopping twice has to be allowed.
    client->stop();
}

TEST(AsyncClient, a_failure_leaves_the_same_redacted_log_line_as_the_blocking_client) {
    TempDir home;
    auto logger = logging::DiagnosticLogger::initialize(home.path());
    ASSERT_TRUE(logger) << logger.error();
    // The client gets a plain pointer to the logger. The logger is declared first and is therefore
    // destroyed after the client.
    auto client = make_async({.logger = &*logger});
    auto request = request_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1?key=LISTEDSECRET", "POST");
    request.secrets = {"LISTEDSECRET"};
    // This value is not in the secrets list, so the log has to keep it out without being told
    // about it.
    request.headers = {{"Authorization", "Bearer HEADERSECRET"}};
    Outcome outcome;
    client->start(request, outcome.done());
    ASSERT_FALSE(outcome.get());
    client->stop();
    std::vector<std::string> found;
    for (const auto& line : lines_of(logger->path())) {
        if (line.find("http_request_failed") != std::string::npos) found.push_back(line);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_THAT(found[0], ::testing::AllOf(::testing::HasSubstr("/v1?key=<redacted> failed: connect"),
                                           ::testing::Not(::testing::HasSubstr("LISTEDSECRET")),
                                           ::testing::Not(::testing::HasSubstr("HEADERSECRET"))));
}

// A client whose last reference drops inside its own callback cannot join its thread there. When that
// happens while the process exits, the exit must wait for the callback and the thread, or OpenSSL's
// clean-up at exit races with a thread still running (and a thread left in a list being destroyed aborts).
TEST(AsyncClientExit, a_client_released_by_its_own_callback_during_exit_finishes_first) {
    // The fast style forks right here, so parent and child share the marker path. The threadsafe
    // style would run the test again in the child and create another temporary directory there.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir home;
    const auto marker = home.path() / "callback-finished";
    EXPECT_EXIT(
        {
            FakeHttpServer server;
            server.on("GET", "/quick", Reply::text(200, "quick"));
            auto holder = std::make_shared<std::shared_ptr<AsyncClient>>(make_async());
            std::promise<void> answered;
            (*holder)->start(request_to(server.url("/quick")), [holder, &answered, marker](auto) {
                // Wakes the main thread first, so that it reaches std::exit while this callback is
                // still asleep.
                answered.set_value();
                // The main thread is exiting by now.
                std::this_thread::sleep_for(300ms);
                // std::exit does not destroy local variables, so the main thread's holder still
                // exists. Resetting the inner pointer that both share is what drops the last
                // reference to the client, inside its own callback.
                holder->reset();
                // Written after the release, so the file shows that the callback got to its end.
                // The temporary stream is closed with this statement.
                std::ofstream(marker) << "done";
            });
            answered.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent: an exit code of 0 alone would not show that the callback had
    // finished.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace qp::http::test
