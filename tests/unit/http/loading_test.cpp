// libcurl is opened by the first request, not by the start of the process or the making of a client, so
// an idle process maps no HTTP stack. Each case runs in a fresh child process (a re-executed copy of this
// suite), where nothing has loaded the library before it.
#include <gmock/gmock.h>

#include <future>

#include "http/async_client.hpp"
#include "http/url.hpp"
#include "support/fresh_process.hpp"
#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using qp::test::in_fresh_process;

bool maps_libcurl() { return qp::test::maps_library("libcurl.so"); }

std::expected<Response, Error> send_async(AsyncClient& client, Request request) {
    std::promise<std::expected<Response, Error>> promise;
    auto future = promise.get_future();
    client.start(std::move(request), [&](std::expected<Response, Error> result) { promise.set_value(std::move(result)); });
    return future.get();
}

TEST(CurlLoading, clients_and_refused_requests_leave_libcurl_unloaded_until_the_first_request) {
    in_fresh_process([]() -> std::string {
        if (maps_libcurl()) return "libcurl is mapped before anything asked for it";
        auto blocking = CurlClient::create({});
        auto async = AsyncClient::create({});
        if (!blocking || !async) return "a client could not be made";
        if (maps_libcurl()) return "making the clients loaded libcurl";

        // Checked and refused before anything is sent, so there is nothing to load the library for.
        auto malformed = request_to("http://127.0.0.1:1/", "BAD METHOD");
        if ((*blocking)->send(malformed).error().kind != ErrorKind::other) return "a malformed request was sent";
        if (send_async(**async, malformed).error().kind != ErrorKind::other) return "a malformed request was started";
        auto no_scheme = request_to("example.com/");
        if ((*blocking)->send(no_scheme)) return "an address without a scheme was fetched";
        if (maps_libcurl()) return "a refused request loaded libcurl";

        FakeHttpServer server;
        server.on("GET", "/", Reply::text(200, "hello"));
        const auto first = send_async(**async, request_to(server.url("/")));
        if (!first || first->body != "hello") return "the first request failed: " + (first ? first->body : first.error().detail);
        if (!maps_libcurl()) return "libcurl is not mapped after the first request";
        const auto second = (*blocking)->send(request_to(server.url("/")));
        if (!second || second->body != "hello") return "the blocking client failed after the library was loaded";
        (*async)->stop();
        return "";
    });
}

TEST(CurlLoading, an_unused_asynchronous_client_starts_no_thread_and_stops_at_once) {
    in_fresh_process([]() -> std::string {
        const auto threads = [] {
            int count = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
            return count;
        };
        const int before = threads();
        auto async = AsyncClient::create({});
        if (!async) return "the client could not be made";
        if (threads() != before) return "making the client started a thread";
        (*async)->stop();
        if (!(*async)->stopped()) return "the client does not say it stopped";
        const auto refused = send_async(**async, request_to("http://127.0.0.1:1/"));
        if (refused || refused.error().kind != ErrorKind::cancelled) return "a stopped client took a request";
        if (threads() != before) return "a stopped client started a thread";
        return "";
    });
}

TEST(CurlLoading, parsing_an_address_loads_the_parser_it_uses) {
    in_fresh_process([]() -> std::string {
        if (maps_libcurl()) return "libcurl is mapped before anything asked for it";
        const auto url = Url::parse("https://example.com/a");
        if (!url || url->host() != "example.com" || url->path() != "/a") return "the address did not parse";
        if (!maps_libcurl()) return "the address was parsed without libcurl";
        return "";
    });
}

}  // namespace
}  // namespace qp::http::test
