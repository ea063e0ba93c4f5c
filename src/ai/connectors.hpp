// The four AI provider connectors: one request for text becomes one HTTPS call to OpenAI, Google Gemini,
// Anthropic or OpenRouter, and its answer becomes plain text with token counts, or exactly one "AI_"
// code. They hold no state, read neither the database nor the keychain, log nothing and never retry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "http/async_client.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"

namespace qp::ai::providers {

struct ProviderConfig {
    std::string provider;
    std::string model;
    std::optional<std::string> custom_api_url;
    std::int64_t max_output_tokens = 800;
    double temperature = 0.4;
    std::int64_t timeout_seconds = 60;
};

struct ProviderMessage {
    std::string role;
    std::string content;
};

struct ProviderCompletion {
    std::string text;
    std::string model;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};

// The base address of each provider when a record names no custom one, version path included. The
// application uses kPublicBases; tests hand loopback HTTPS servers in their place. Nothing the page can
// reach changes them.
struct DefaultBases {
    std::string openai;
    std::string gemini;
    std::string anthropic;
    std::string openrouter;
};
DefaultBases public_bases();

// The largest answer read; a custom base can be any local service, and nothing else bounds its body.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
inline constexpr const char* kUserAgent = "QuillPoster/0.1";

// Whether a key can travel in a header: no character below U+0020 and no U+007F, so it cannot end the
// header line and start another.
bool key_is_clean(std::string_view key);

// The request address: the custom base (else the default), trimmed, trailing slashes removed, checked,
// then `path` appended. "AI_API_URL_INVALID" for anything but an https address or a plain-http address of
// this machine (host exactly localhost or 127.0.0.1, no user name or password), and for a base with a
// query or fragment, which the path would land behind.
Result<http::Url> endpoint(const ProviderConfig& config, std::string_view default_base, std::string_view path);
// The total time of one request: the setting clamped to 10..180 s, compared unsigned, so a negative
// stored value means 180.
std::chrono::seconds request_timeout(std::int64_t timeout_seconds);
Status check_status(long status);
std::string map_network_error(const http::Error& error);
Result<ProviderCompletion> output(std::string text, std::string model, std::int64_t input_tokens,
                                  std::int64_t output_tokens);
// A 2xx answer's body as one JSON value, else "AI_RESPONSE_INVALID"; another status gives its code and
// the body is not looked at.
Result<Json> response_json(const http::Response& response);
// Text, model and token counts of a parsed completion answer, by provider.
Result<ProviderCompletion> completion_from_answer(const ProviderConfig& config, const Json& answer);

// The requests themselves, complete with address, headers and body, ready to send.
Result<http::Request> completion_request(const DefaultBases& bases, const ProviderConfig& config,
                                         const std::string& api_key, const std::string& system_prompt,
                                         const std::vector<ProviderMessage>& messages);
Result<http::Request> test_request(const DefaultBases& bases, const ProviderConfig& config, const std::string& api_key);

// One completion. `done` runs once, on the client's thread or, for a refusal before any request, here.
void complete(http::AsyncClient& client, const DefaultBases& bases, const ProviderConfig& config,
              const std::string& api_key, const std::string& system_prompt,
              const std::vector<ProviderMessage>& messages, std::function<void(Result<ProviderCompletion>)> done);
// A connection test: any 2xx answer passes; its body is never kept.
void test_connection(http::AsyncClient& client, const DefaultBases& bases, const ProviderConfig& config,
                     const std::string& api_key, std::function<void(Status)> done);

}  // namespace qp::ai::providers
