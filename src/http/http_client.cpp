/*
 * Finds response headers by name and turns error kinds into fixed names for logs.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <cctype>

namespace qp::http {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // Names of unequal length never match. The casts keep bytes above 127 from reaching tolower as
    // negative values, which is undefined.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (same_name(header.name, name)) return header.value;
    }
    return std::nullopt;
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::timeout: return "timeout";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::too_large: return "too_large";
        case ErrorKind::connect: return "connect";
        case ErrorKind::tls: return "tls";
        case ErrorKind::redirect_refused: return "redirect_refused";
        case ErrorKind::chunk_refused: return "chunk_refused";
        case ErrorKind::other: return "other";
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // about a kind left out above.
    return "other";
}

}  // namespace qp::http
