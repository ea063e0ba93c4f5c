// A scripted HTTP/1.1 peer on 127.0.0.1 for tests of anything that goes through qp::http. It listens on a
// port the system picks, serves on its own thread and records every request it receives. A peer double
// (the Bot API, an AI provider, the update service) is a handful of on() calls on top of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http/test_ca.hpp"
#include "http/http_client.hpp"

namespace qp::fake_http {

using http::Header;

struct ReceivedRequest {
    std::string method;
    std::string target;  // the path with its query, as sent
    std::vector<Header> headers;
    std::string body;

    std::string path() const;  // the target without its query
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class Deferred;

// What the server does with one request. The fields combine: a delay, then a hold, then the answer.
struct Reply {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // Waits this long before anything of the answer is sent.
    std::chrono::milliseconds delay{0};
    // When not empty, the answer is sent with chunked encoding, one chunk per entry, and `body` is unused.
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_pause{0};  // before every chunk after the first
    // Sends the first chunk, then holds the rest until release_held(): a client that only hands on what
    // it has received so far is then the only way the test can go on.
    bool hold_after_first_chunk = false;
    // Holds the answer until the test calls release_held() (or the server stops, which closes the
    // connection unanswered).
    bool hold = false;
    // When not empty, an interim "103 Early Hints" answer with these headers goes before the real one.
    std::vector<Header> early_hints;
    // Closes the connection instead of answering.
    bool drop = false;
    // When set, the answer comes later from whoever holds the Deferred (a long poll), and the connection
    // closes after it; the other fields are unused.
    std::shared_ptr<Deferred> deferred;

    static Reply text(int status, std::string body);
    static Reply json(int status, std::string body);
    static Reply redirect(int status, std::string location);
    static Reply chunked(std::vector<std::string> chunks, std::chrono::milliseconds pause = {});
    static Reply held();  // an empty 200 that waits for release_held()
};

// An answer a script gives later, from any thread. The server waits for it at most `limit`, then sends
// `on_time_out`; a client that closes its connection meanwhile ends the wait, and nothing is sent.
class Deferred {
public:
    Deferred(Reply on_time_out, std::chrono::milliseconds limit);
    // False when the request was settled already (answered, timed out, or its client gone).
    bool answer(Reply reply);
    // Neither answered, timed out nor abandoned by its client.
    bool open() const;
    std::chrono::milliseconds limit() const { return limit_; }

    // The server's side.
    void set_wake(std::function<void()> wake);
    void client_gone();
    // The answer given, or the time-out reply when none came; the request is settled from now on.
    Reply finish();

private:
    mutable std::mutex mutex_;
    Reply on_time_out_;
    std::chrono::milliseconds limit_;
    std::optional<Reply> answer_;
    bool settled_ = false;
    std::function<void()> wake_;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

class FakeHttpServer {
public:
    // Listening once constructed; throws when no loopback port can be had, which ends the test.
    FakeHttpServer();
    // Speaks HTTPS only, with the authority's server certificate for "localhost" and 127.0.0.1; a client
    // trusts it when given authority.bundle(). The authority must outlive the server.
    explicit FakeHttpServer(const TestCertificateAuthority& authority);
    // Stops serving and closes every connection, answered or not.
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https for the HTTPS mode) followed by the target.
    std::string url(std::string_view target = "/") const;

    // Scripts a method and an exact path (the query is not compared). A later call replaces an earlier
    // one. Handlers run on the server's thread.
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, Reply reply);
    // Answers whatever no script matches; without it that is a 404.
    void otherwise(Handler handler);

    // Every request so far, in arrival order; a request is recorded as soon as it has been read.
    std::vector<ReceivedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false when `give_up` passes first, which a test
    // treats as a failure rather than a measurement.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds give_up = std::chrono::seconds(30)) const;

    // Lets every held answer go, and every later one as well.
    void release_held();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qp::fake_http
