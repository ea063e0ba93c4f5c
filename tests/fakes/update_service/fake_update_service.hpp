// A double of the vendor's update service on loopback: the check endpoint over HTTPS with the test
// authority's certificate for "localhost" and 127.0.0.1, with scripted answers (status, headers, raw
// body, chunked without length, delay, redirect chains) and a request log, beside a second, plain-HTTP
// listener whose only job is to show whether anything was sent to it. Used from GoogleTest and, as
// build/fake-update-service, by tests that drive the executable from outside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/http/fake_http_server.hpp"

namespace qp::fake_update {

inline constexpr const char* kCheckPath = "/api/update/check";

class FakeUpdateService {
public:
    FakeUpdateService();
    // The bundle a client must trust to reach the endpoint.
    const std::filesystem::path& ca_bundle() const { return fake_http::TestCertificateAuthority::shared().bundle(); }

    std::uint16_t port() const { return service_.port(); }
    std::uint16_t plain_port() const { return plain_.port(); }
    // The endpoint as the program is given it.
    std::string check_url() const;

    // The answer of the check endpoint (and of every path not scripted otherwise).
    void answer(fake_http::Reply reply);
    // The endpoint redirects through hops "/hop1", "/hop2", ... (relative Location headers) and the last
    // hop gives reply.
    void redirect_through(int hops, fake_http::Reply reply);
    // Holds every answer until release() (or the end of the service).
    void release() { service_.release_held(); }

    std::vector<fake_http::ReceivedRequest> requests() const { return service_.requests(); }
    bool wait_for_requests(std::size_t count) const { return service_.wait_for_requests(count); }
    // Whatever reached the plain listener; a check that refuses a hop to it before following leaves this empty.
    std::vector<fake_http::ReceivedRequest> plain_contacts() const { return plain_.requests(); }

private:
    fake_http::FakeHttpServer service_;
    fake_http::FakeHttpServer plain_;
};

}  // namespace qp::fake_update
