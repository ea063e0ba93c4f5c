// The asynchronous form of the HTTP client: one libcurl multi handle on a thread of its own carries every
// transfer, and each result comes back through a callback. A caller that must not hold a thread for the
// length of a request (commands on the async lane, bots, the update check) starts it here and goes on.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "http/curl_client.hpp"
#include "http/http_client.hpp"

namespace qp::http {

class AsyncClient {
public:
    using Done = std::function<void(std::expected<Response, Error>)>;

    // Fails only as CurlClient::create does. The client's thread, and libcurl with it, start with the
    // first request, so a client that is never used costs no thread and maps no HTTP stack.
    static Result<std::shared_ptr<AsyncClient>> create(CurlClientOptions options);
    // Stops first.
    ~AsyncClient();
    AsyncClient(const AsyncClient&) = delete;
    AsyncClient& operator=(const AsyncClient&) = delete;

    // Starts the request and returns at once. `done` runs exactly once: on the client's thread when the
    // transfer ends, or right here when the request is refused before it starts (malformed, already
    // cancelled, the client stopped). It must not block: a slow callback delays every other transfer.
    // Cancelling the request's token ends the transfer with ErrorKind::cancelled at once.
    void start(Request request, Done done);

    // Ends every running transfer with ErrorKind::cancelled (their callbacks run before this returns)
    // and refuses later requests the same way. Returns within about a second. Idempotent.
    void stop();
    // True once stop() has begun: the application is ending, and a result that arrives now (a cancelled
    // one) should be answered but leave nothing written.
    bool stopped() const;

    struct Impl;

private:
    explicit AsyncClient(std::shared_ptr<Impl> impl);
    // Shared with the client's thread, which may outlive this object when the last owner lets go of it
    // inside a callback.
    std::shared_ptr<Impl> impl_;
};

}  // namespace qp::http
