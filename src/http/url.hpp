// A URL as libcurl's own parser reads it. A caller that must know where a request goes (which host,
// whether a user name rides along) checks this object and hands the same object to the transfer, so
// what was checked is exactly what is fetched; a second parse of the text could read it differently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qp::http {

class Url {
public:
    // Only absolute http and https addresses parse; the scheme is compared without regard to case.
    static std::optional<Url> parse(std::string_view text);

    std::string scheme() const;  // lower case
    std::string host() const;    // as written, without the brackets of an IPv6 address
    std::string path() const;    // percent-encoded, "/" at least
    bool has_credentials() const;
    bool has_query() const;
    bool has_fragment() const;
    // Replaces the path with one already percent-encoded by the caller. False when libcurl refuses it.
    bool set_path(const std::string& encoded_path);
    // The whole URL as libcurl would send for it.
    std::string text() const;

    // The parser's handle (a CURLU*), for the transfer only.
    void* handle() const { return handle_.get(); }

private:
    explicit Url(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    std::optional<std::string> part(int which) const;
    // Shared between copies; a change first takes a copy of its own.
    std::shared_ptr<void> handle_;
};

}  // namespace qp::http
