// One libcurl transfer with the safety rules every request gets, shared by the blocking and the
// asynchronous client. Internal to src/http.
#pragma once

#include <atomic>
#include <expected>
#include <memory>

#include "http/curl_client.hpp"
#include "http/http_client.hpp"

typedef void CURL;

namespace qp::http::detail {

// How long one wait for network activity may last. Cancellation does not depend on it (a cancel, a
// start or a stop wakes the wait at once) and libcurl shortens it for its own time-outs; it only bounds
// a wait in case a wake-up were ever lost.
inline constexpr int kPollLimitMs = 1000;

class EasyTransfer {
public:
    // Checks the request and prepares its handle. The request must outlive the transfer. The transfer
    // aborts at its next progress call once the request's token is cancelled or, when given, `abort` is set.
    static std::expected<std::unique_ptr<EasyTransfer>, Error> prepare(const Request& request,
                                                                       const CurlClientOptions& options,
                                                                       const std::atomic<bool>* abort = nullptr);
    ~EasyTransfer();
    EasyTransfer(const EasyTransfer&) = delete;
    EasyTransfer& operator=(const EasyTransfer&) = delete;

    CURL* easy() const;
    // The outcome once libcurl reports the transfer done with `code` (an int holding a CURLcode).
    std::expected<Response, Error> finish(int code);

    struct State;

private:
    explicit EasyTransfer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

std::unexpected<Error> failure(ErrorKind kind, std::string detail);

// One line for a failed request when the client was given a logger: method, redacted URL, error kind.
void log_failure(const CurlClientOptions& options, const Request& request, const Error& error);

}  // namespace qp::http::detail
