#include "http/url.hpp"

#include "http/curl_library.hpp"

namespace qp::http {

namespace {

std::shared_ptr<void> own(CURLU* handle) {
    return std::shared_ptr<void>(handle, [](void* h) { detail::curl().url_cleanup(static_cast<CURLU*>(h)); });
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // A text with a NUL would be cut short by the C interface; it is no address anyway.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The parser is libcurl's, opened here when no request has opened it yet. Without it nothing could be
    // fetched anyway, so an address is then refused like one that does not parse.
    const auto library = detail::curl_library();
    if (!library) return std::nullopt;
    const auto& api = **library;
    CURLU* handle = api.url();
    if (!handle) return std::nullopt;
    Url url(own(handle));
    // Without a scheme libcurl would guess one; only an explicit http or https address is taken.
    const std::string owned(text);
    if (api.url_set(handle, CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = url.scheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (url.host().empty()) return std::nullopt;
    return url;
}

std::optional<std::string> Url::part(int which) const {
    char* value = nullptr;
    const auto& api = detail::curl();
    if (api.url_get(static_cast<CURLU*>(handle_.get()), static_cast<CURLUPart>(which), &value, 0) != CURLUE_OK ||
        value == nullptr) {
        return std::nullopt;
    }
    std::string copy(value);
    api.free(value);
    return copy;
}

std::string Url::scheme() const { return part(CURLUPART_SCHEME).value_or(""); }

std::string Url::host() const {
    auto host = part(CURLUPART_HOST).value_or("");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

std::string Url::path() const { return part(CURLUPART_PATH).value_or("/"); }

bool Url::has_credentials() const {
    return part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value() ||
           part(CURLUPART_OPTIONS).has_value();
}

bool Url::has_query() const { return part(CURLUPART_QUERY).has_value(); }

bool Url::has_fragment() const { return part(CURLUPART_FRAGMENT).has_value(); }

bool Url::set_path(const std::string& encoded_path) {
    CURLU* copy = detail::curl().url_dup(static_cast<CURLU*>(handle_.get()));
    if (!copy) return false;
    auto owned = own(copy);
    if (detail::curl().url_set(copy, CURLUPART_PATH, encoded_path.c_str(), 0) != CURLUE_OK) return false;
    handle_ = std::move(owned);
    return true;
}

std::string Url::text() const { return part(CURLUPART_URL).value_or(""); }

}  // namespace qp::http
