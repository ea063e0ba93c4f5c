// The real libcurl client against the loopback fake: every test here crosses an actual socket.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/http/fake_http_server.hpp"
#include "http/curl_client.hpp"

namespace qp::http::test {

using fake_http::FakeHttpServer;
using fake_http::Reply;

// A bound on a request that is meant to end some other way (cancelled, refused); reaching it fails the
// test with the kind "timeout" instead of hanging it.
inline constexpr std::chrono::milliseconds kGiveUp{120'000};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qp-http-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::unique_ptr<CurlClient> make_client(CurlClientOptions options = {}) {
    auto client = CurlClient::create(std::move(options));
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
}

inline Request request_to(std::string url, std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = kGiveUp;
    request.connect_timeout = kGiveUp;
    return request;
}

// A loopback port with nothing listening on it: the port a server just had, once it has stopped.
inline std::uint16_t closed_port() {
    FakeHttpServer gone;
    return gone.port();
}

class ClientTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    std::unique_ptr<CurlClient> client = make_client();

    std::expected<Response, Error> send(const Request& request) { return client->send(request); }
};

}  // namespace qp::http::test
