// The Telegram Bot API as the bots speak it: one HTTPS POST per call with a JSON body, one JSON envelope
// back, and a fixed set of short error codes. The token sits in the request path and nowhere else, so
// nothing here logs, returns or keeps a request address.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "http/http_client.hpp"

namespace qp::bots {

inline constexpr const char* kBotApiBaseUrl = "https://api.telegram.org";
inline constexpr std::chrono::milliseconds kBotApiTimeout{40'000};
inline constexpr const char* kBotUserAgent = "QuillPoster/0.1";

// A failed call: the bare code, and for a flood wait the seconds Telegram asked for, so that a poller or a
// broadcast can honour them. Callers that only pass the failure on use the code.
struct ApiError {
    std::string code;
    std::optional<std::int64_t> retry_after;
};

using ApiResult = std::expected<Json, ApiError>;

// Nothing, or "BOT_TOKEN_INVALID": digits, a colon, then at least 20 bytes of anything, after trimming.
Status validate_token(std::string_view token);

// The path segment "bot<token>" with every byte outside A-Z, a-z, 0-9, "_", ":" and "-" percent-encoded,
// so that a "/", "?", "#" or "%" in a token cannot change which resource the request names.
std::string token_segment(std::string_view token);

// The POST for one method: compact JSON with members in ascending byte order, JSON content type, no
// redirect followed (a redirect would carry the token's path to another host).
http::Request api_request(std::string_view base_url, std::string_view token, std::string_view method,
                          const Json& parameters, std::chrono::milliseconds timeout);

// Reads an answer or a transport failure into the result of the call.
ApiResult api_result(const std::expected<http::Response, http::Error>& answer);

}  // namespace qp::bots
