// The embedded web interface: every file of the built page, stored as Brotli bytes.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qp::platform {

struct WebAsset {
    std::string_view path;  // relative to the page's root, without a leading slash: "index.html"
    std::string_view content_type;
    std::span<const unsigned char> brotli;
};

// The asset at a relative path ("index.html", "assets/index-1a2b.js"), or nothing.
std::optional<WebAsset> find_web_asset(std::string_view path);

}  // namespace qp::platform
