// The Client over libcurl. One instance serves the whole application; requests run concurrently, each on
// its own transfer handle, on the calling thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "http/http_client.hpp"
#include "logging/diagnostic_logger.hpp"

namespace qp::http {

// Fixed at start-up by the application or a test. TLS verification is always on; nothing here turns it off.
struct CurlClientOptions {
    // Certificates to trust instead of the system's, e.g. a test authority.
    std::optional<std::filesystem::path> ca_bundle;
    std::string user_agent = std::string("QuillPoster/") + QP_VERSION;
    // When given, each failed request leaves one line (method, redacted URL, error kind); it must outlive
    // the client.
    const logging::DiagnosticLogger* logger = nullptr;
};

class CurlClient final : public Client {
public:
    // Fails only when the certificate bundle given does not exist. libcurl is opened by the first request;
    // when it cannot be loaded, is too old or lacks TLS, each request fails with ErrorKind::other saying so.
    static Result<std::unique_ptr<CurlClient>> create(CurlClientOptions options);

    std::expected<Response, Error> send(const Request& request) override;

private:
    explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) {}
    // send() without the log line.
    std::expected<Response, Error> perform(const Request& request) const;
    CurlClientOptions options_;
};

}  // namespace qp::http
