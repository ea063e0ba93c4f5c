/*
 * Builds the request for one Bot API method and reads what comes back, without sending anything
 * itself. On the way out the token becomes an encoded path segment and the parameters a JSON body.
 * On the way in, transport failures, redirects and bodies that are not an object are sorted out
 * first, so that only a proper envelope is read for its result or its error code.
 */
#include "bots/bot_api.hpp"

#include <cctype>

#include "common/utf8.hpp"

namespace qp::bots {

namespace {

// The parameter is unsigned because isalnum is undefined for negative values, which a plain char
// above 127 may have.
bool plain_token_byte(unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == ':' || c == '-';
}

ApiResult failed(std::string code, std::optional<std::int64_t> retry_after = std::nullopt) {
    return std::unexpected(ApiError{std::move(code), retry_after});
}

}  // namespace

Status validate_token(std::string_view token) {
    // Trimming serves the check only; the caller's token keeps its white space.
    const auto trimmed = trim_white_space(token);
    const auto colon = trimmed.find(':');
    if (colon == std::string::npos || colon == 0) return fail("BOT_TOKEN_INVALID");
    for (std::size_t i = 0; i < colon; ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') return fail("BOT_TOKEN_INVALID");
    }
    // For "12345:" and 20 more bytes the size is 26 and the colon at 5, so 26 - 5 - 1 = 20 just
    // passes.
    if (trimmed.size() - colon - 1 < 20) return fail("BOT_TOKEN_INVALID");
    return ok();
}

std::string token_segment(std::string_view token) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "bot";
    for (const unsigned char c : token) {
        if (plain_token_byte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first: "/" is 0x2F, which gives 2 and 15 and so "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

http::Request api_request(std::string_view base_url, std::string_view token, std::string_view method,
                          const Json& parameters, std::chrono::milliseconds timeout) {
    http::Request request;
    request.method = "POST";
    request.url = std::string(base_url) + "/" + token_segment(token) + "/" + std::string(method);
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kBotUserAgent}};
    // Json keeps members in the order they were added, and every body is built with its members added in
    // ascending byte order of their names, which is the order they go out in.
    request.body = parameters.is_null() ? std::string("{}") : parameters.dump();
    request.timeout = timeout;
    // The whole exchange shares one bound, as the connect is part of the same wait for an answer.
    request.connect_timeout = timeout;
    request.follow_redirects = false;
    request.secrets = {std::string(token)};
    return request;
}

ApiResult api_result(const std::expected<http::Response, http::Error>& answer) {
    if (!answer) {
        switch (answer.error().kind) {
            case http::ErrorKind::timeout: return failed("BOT_TIMEOUT");
            case http::ErrorKind::too_large: return failed("BOT_RESPONSE_INVALID");
            default: return failed("BOT_NETWORK_UNAVAILABLE");
        }
    }
    // An unfollowed redirect's body is the redirecting server's page, never the Bot API's envelope.
    if (answer->status >= 300 && answer->status < 400) return failed("BOT_RESPONSE_INVALID");
    const auto envelope = Json::parse(answer->body, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) return failed("BOT_RESPONSE_INVALID");
    // Anything but a boolean true in "ok" is read as a failure.
    if (const auto ok_member = envelope.find("ok"); ok_member != envelope.end() && ok_member->is_boolean() &&
                                                   ok_member->get<bool>()) {
        const auto result = envelope.find("result");
        // A success without a "result" is still a success, with null as its value.
        return result == envelope.end() ? Json(nullptr) : *result;
    }
    std::optional<std::int64_t> code;
    if (const auto member = envelope.find("error_code"); member != envelope.end()) {
        if (member->is_number_integer()) code = member->get<std::int64_t>();
        else if (member->is_number_unsigned()) code = -1;
    }
    if (code == 429) {
        // The wait is optional: a missing or non-integer "retry_after" still reports the rate
        // limit, only without seconds. With {"retry_after": 30} the error carries 30.
        std::optional<std::int64_t> retry_after;
        if (const auto parameters = envelope.find("parameters");
            parameters != envelope.end() && parameters->is_object()) {
            if (const auto seconds = parameters->find("retry_after");
                seconds != parameters->end() && seconds->is_number_integer()) {
                retry_after = seconds->get<std::int64_t>();
            }
        }
        return failed("BOT_RATE_LIMIT", retry_after);
    }
    if (code == 409) return failed("BOT_WEBHOOK_CONFLICT");
    if (code == 401) return failed("BOT_TOKEN_INVALID");
    // Also reached when the envelope has no usable "error_code", since an empty optional equals
    // none of the codes above.
    return failed("BOT_API_ERROR");
}

}  // namespace qp::bots
