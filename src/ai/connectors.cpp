/*
 * Builds provider-specific HTTP requests and turns the answers into one common completion or an
 * error code. A completion passes through completion_request, which picks the base address and
 * JSON body by provider and leaves address, key headers and limits to base_request; complete then
 * hands the request to the client, and the callback runs the answer through response_json and
 * completion_from_answer. A connection test takes the same route with a GET and stops at the
 * status. The provider name is compared in several functions, so a new provider needs a branch in
 * default_base, completion_from_answer and completion_request, and in auth_headers if its key is
 * not a bearer token.
 */
#include "ai/connectors.hpp"

#include <algorithm>
#include <limits>

#include "common/utf8.hpp"

namespace qp::ai::providers {

namespace {

bool is_local_prefix(std::string_view base, std::string_view prefix) {
    if (!base.starts_with(prefix)) return false;
    const auto rest = base.substr(prefix.size());
    return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

// Every byte outside RFC 3986's unreserved set, ":" kept, so that a model name stays one path segment.
std::string encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Bytes are taken as unsigned char because a negative value, possible where char is signed,
    // would index kHex out of range after the shift.
    for (const unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == ':';
        if (keep) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // High half first, then low half: "/" is 0x2F, so 2 and 15 pick "2" and "F" and "a/b"
            // becomes "a%2Fb". A character of several UTF-8 bytes gives one triplet per byte.
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0f]);
        }
    }
    return encoded;
}

// Also serves as the list of known providers: null means unsupported, and both request builders
// refuse on it before going further. Names must match exactly, letter case included. The pointer
// refers into `bases`, which has to outlive its use.
const std::string* default_base(const DefaultBases& bases, std::string_view provider) {
    if (provider == "openai") return &bases.openai;
    if (provider == "gemini") return &bases.gemini;
    if (provider == "anthropic") return &bases.anthropic;
    if (provider == "openrouter") return &bases.openrouter;
    return nullptr;
}

// The last return serves openai and openrouter. It would also take an unknown name, so callers
// rely on default_base having refused those first. The Gemini key goes in a header too, which
// keeps it out of the request address.
std::vector<http::Header> auth_headers(std::string_view provider, const std::string& key) {
    if (provider == "gemini") return {{"x-goog-api-key", key}};
    if (provider == "anthropic") return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    return {{"Authorization", "Bearer " + key}};
}

// Settings shared by every request of the connectors.
Result<http::Request> base_request(const ProviderConfig& config, const std::string& api_key, std::string_view base,
                                   std::string path) {
    // Checked before the key is placed in any header, and before the address, so a bad key is the
    // error reported when both are wrong.
    if (!key_is_clean(api_key)) return fail("AI_PROVIDER_INPUT_INVALID");
    auto url = endpoint(config, base, path);
    if (!url) return fail(std::move(url).error());
    http::Request request;
    request.url = url->text();
    // A plain-http base was checked to be this machine; a proxy from the environment would carry the
    // key off it in clear text.
    request.bypass_proxy = url->scheme() == "http";
    // The move comes last among the uses of `url`: text() and scheme() above still need the parsed
    // address.
    request.parsed_url = std::move(*url);
    request.headers = auth_headers(config.provider, api_key);
    request.headers.push_back({"User-Agent", kUserAgent});
    request.timeout = request_timeout(config.timeout_seconds);
    // Connecting may use up the whole time limit; there is no shorter limit for it.
    request.connect_timeout = request.timeout;
    request.max_response_bytes = kMaxAnswerBytes;
    request.fresh_connection = true;
    // A redirect would lead to an address that endpoint never checked. The 3xx status comes back
    // as the answer instead, and check_status makes it "AI_REQUEST_FAILED".
    request.follow_redirects = false;
    request.secrets = {api_key};
    return request;
}

// Reads one usage counter by JSON pointer. A missing value or one that is not an integer, such as
// 12.0 or "12", counts as 0, so incomplete usage data does not spoil an otherwise good completion.
std::int64_t token_count(const Json& answer, const char* pointer) {
    const Json::json_pointer at(pointer);
    if (!answer.contains(at)) return 0;
    const auto& value = answer.at(at);
    // Tested first because is_number_integer is also true for unsigned values. A number above the
    // signed 64-bit maximum gives 0, where a plain cast would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return 0;
}

// The string "text" members of the elements of a list, in order; anything else contributes nothing.
void join_texts(const Json* list, std::string& into) {
    if (list == nullptr || !list->is_array()) return;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto text = element.find("text");
        if (text != element.end() && text->is_string()) into += text->get_ref<const std::string&>();
    }
}

// Null covers both a missing name and a value that is not an object. The pointer refers into
// `value` and lasts no longer than it does.
const Json* member(const Json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The contains check has to come first, since at() throws on a path that does not exist, for
// example when the list of candidates is empty.
const Json* at_pointer(const Json& value, const char* pointer) {
    const Json::json_pointer at(pointer);
    return value.contains(at) ? &value.at(at) : nullptr;
}

// Falls back to the configured name when the answer gives no model or one that is not a string.
std::string reported_model(const Json& answer, const std::string& configured) {
    const auto* model = member(answer, "model");
    return model != nullptr && model->is_string() ? model->get<std::string>() : configured;
}

// With `anthropic_roles`, every role other than "assistant" is sent as "user", so "system" becomes
// "user" as well. Without it the stored role goes out unchanged. Order and number of messages are
// kept in both cases.
Json message_list(const std::vector<ProviderMessage>& messages, bool anthropic_roles) {
    Json list = Json::array();
    for (const auto& message : messages) {
        Json item = Json::object();
        item["role"] = anthropic_roles ? (message.role == "assistant" ? "assistant" : "user") : message.role;
        item["content"] = message.content;
        list.push_back(std::move(item));
    }
    return list;
}

// Gives the Gemini shape [{"text": ...}], used for the system prompt and for each turn.
Json one_text_part(const std::string& text) {
    Json part = Json::object();
    part["text"] = text;
    return Json::array({part});
}

}  // namespace

DefaultBases public_bases() {
    return DefaultBases{
        .openai = "https://api.openai.com/v1",
        .gemini = "https://generativelanguage.googleapis.com/v1beta",
        .anthropic = "https://api.anthropic.com/v1",
        .openrouter = "https://openrouter.ai/api/v1",
    };
}

bool key_is_clean(std::string_view key) {
    // The unsigned parameter matters: bytes from 0x80 up would be negative where char is signed,
    // fall below 0x20 and be refused. A tab (0x09) is refused, a space (0x20) is not.
    return std::ranges::none_of(key, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

Result<http::Url> endpoint(const ProviderConfig& config, std::string_view default_base, std::string_view path) {
    // A custom address that is present but blank does not fall back to the default; it trims to
    // nothing and is refused below. `base` is a view into `trimmed`, so that string has to stay
    // alive through the parse.
    const std::string trimmed = trim_white_space(config.custom_api_url ? std::string_view(*config.custom_api_url) : default_base);
    std::string_view base = trimmed;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const bool https = base.starts_with("https://");
    const bool local = is_local_prefix(base, "http://localhost") || is_local_prefix(base, "http://127.0.0.1");
    if (base.empty() || (!https && !local)) return fail("AI_API_URL_INVALID");
    // The path is appended after the base, so a query or fragment in it would send the request elsewhere.
    if (base.find_first_of("?#") != std::string_view::npos) return fail("AI_API_URL_INVALID");
    // The prefix alone admits "http://localhost:80@elsewhere/": what counts is the host libcurl will
    // connect to, so the parsed address is checked and that same object is fetched.
    auto url = http::Url::parse(base);
    if (!url || url->has_query() || url->has_fragment()) return fail("AI_API_URL_INVALID");
    // An https base may name any host; only plain http is tied to this machine.
    if (url->scheme() == "http") {
        const auto host = url->host();
        if ((host != "localhost" && host != "127.0.0.1") || url->has_credentials()) return fail("AI_API_URL_INVALID");
    }
    // Slashes are stripped again on the parsed path, because a base without a path can parse to
    // "/", and adding "/models" to that would give "//models". With a base path of "/v1" the
    // result is "/v1/models".
    std::string joined = url->path();
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    joined += path;
    if (!url->set_path(joined)) return fail("AI_API_URL_INVALID");
    return std::move(*url);
}

std::chrono::seconds request_timeout(std::int64_t timeout_seconds) {
    // The cast comes before the clamp: -1 becomes the largest unsigned value and ends at 180,
    // whereas a signed clamp would give 10. A setting of 0 or 5 gives 10, and 60 stays 60.
    const auto value = static_cast<std::uint64_t>(timeout_seconds);
    return std::chrono::seconds(std::clamp<std::uint64_t>(value, 10, 180));
}

// Order matters for 504, which must be matched as a timeout before the general 5xx range; 503
// falls through to that range. Whatever no line names, such as 302 or 409, ends as
// "AI_REQUEST_FAILED".
Status check_status(long status) {
    if (status >= 200 && status <= 299) return ok();
    if (status == 400 || status == 413 || status == 422) return fail("AI_CONTEXT_OR_REQUEST_INVALID");
    if (status == 401 || status == 403) return fail("AI_INVALID_API_KEY");
    if (status == 402) return fail("AI_INSUFFICIENT_BALANCE");
    if (status == 404) return fail("AI_MODEL_UNSUPPORTED");
    if (status == 408 || status == 504) return fail("AI_REQUEST_TIMEOUT");
    if (status == 429) return fail("AI_RATE_LIMIT");
    if (status >= 500 && status <= 599) return fail("AI_PROVIDER_UNAVAILABLE");
    return fail("AI_REQUEST_FAILED");
}

std::string map_network_error(const http::Error& error) {
    switch (error.kind) {
        case http::ErrorKind::timeout: return "AI_REQUEST_TIMEOUT";
        case http::ErrorKind::connect:
        case http::ErrorKind::tls: return "AI_NETWORK_UNAVAILABLE";
        // An answer past the cap is no answer this system can use.
        case http::ErrorKind::too_large: return "AI_RESPONSE_INVALID";
        default: return "AI_REQUEST_FAILED";
    }
}

// Last step for every provider. Text of nothing but white space is an error, not an empty
// completion, so a successful result has visible text and the token counts of an empty answer are
// dropped.
Result<ProviderCompletion> output(std::string text, std::string model, std::int64_t input_tokens,
                                  std::int64_t output_tokens) {
    auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return fail("AI_RESPONSE_EMPTY");
    return ProviderCompletion{std::move(trimmed), std::move(model), input_tokens, output_tokens};
}

Result<Json> response_json(const http::Response& response) {
    QP_CHECK(check_status(response.status));
    // The false argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and has to be tested for before use.
    auto parsed = Json::parse(response.body, nullptr, false);
    if (parsed.is_discarded()) return fail("AI_RESPONSE_INVALID");
    return parsed;
}

Result<ProviderCompletion> completion_from_answer(const ProviderConfig& config, const Json& answer) {
    std::string text;
    if (config.provider == "openai") {
        if (const auto* items = member(answer, "output"); items != nullptr && items->is_array()) {
            // The texts of all output items run together in order. An item without a "content"
            // list adds nothing, because member returns null and join_texts skips it.
            for (const auto& item : *items) join_texts(member(item, "content"), text);
        }
        return output(std::move(text), reported_model(answer, config.model), token_count(answer, "/usage/input_tokens"),
                      token_count(answer, "/usage/output_tokens"));
    }
    if (config.provider == "gemini") {
        join_texts(at_pointer(answer, "/candidates/0/content/parts"), text);
        // The model is the configured one here; the answer is not asked for its own name as it is
        // for the other providers.
        return output(std::move(text), config.model, token_count(answer, "/usageMetadata/promptTokenCount"),
                      token_count(answer, "/usageMetadata/candidatesTokenCount"));
    }
    if (config.provider == "anthropic") {
        join_texts(member(answer, "content"), text);
        return output(std::move(text), reported_model(answer, config.model), token_count(answer, "/usage/input_tokens"),
                      token_count(answer, "/usage/output_tokens"));
    }
    if (config.provider == "openrouter") {
        const auto* content = at_pointer(answer, "/choices/0/message/content");
        // Only a plain string counts. Null or a list leaves `text` empty, which output reports as
        // "AI_RESPONSE_EMPTY".
        if (content != nullptr && content->is_string()) text = content->get<std::string>();
        return output(std::move(text), reported_model(answer, config.model),
                      token_count(answer, "/usage/prompt_tokens"), token_count(answer, "/usage/completion_tokens"));
    }
    return fail("AI_PROVIDER_UNSUPPORTED");
}

// Refusals come in a fixed order: blank model, unknown provider, then the key and address checks
// of base_request. Nothing is sent from here.
Result<http::Request> completion_request(const DefaultBases& bases, const ProviderConfig& config,
                                         const std::string& api_key, const std::string& system_prompt,
                                         const std::vector<ProviderMessage>& messages) {
    const auto model = trim_white_space(config.model);
    if (model.empty()) return fail("AI_MODEL_REQUIRED");
    const auto* base = default_base(bases, config.provider);
    if (base == nullptr) return fail("AI_PROVIDER_UNSUPPORTED");

    Json body = Json::object();
    std::string path;
    if (config.provider == "openai") {
        path = "/responses";
        body["model"] = config.model;
        body["instructions"] = system_prompt;
        body["input"] = message_list(messages, false);
        // The temperature setting is not part of this body, unlike those of the other three
        // providers.
        body["max_output_tokens"] = config.max_output_tokens;
        body["store"] = false;
    } else if (config.provider == "gemini") {
        // The model is part of the path here, not of the body. Encoding keeps a "/" in the name
        // from adding a segment, and the method suffix is added afterwards as it stands.
        path = "/models/" + encode_segment(model) + ":generateContent";
        Json system = Json::object();
        system["parts"] = one_text_part(system_prompt);
        body["systemInstruction"] = std::move(system);
        Json contents = Json::array();
        for (const auto& message : messages) {
            Json turn = Json::object();
            // Gemini calls the assistant's side "model"; any other role becomes "user". The system
            // prompt travels in its own member above, not as a turn.
            turn["role"] = message.role == "assistant" ? "model" : "user";
            turn["parts"] = one_text_part(message.content);
            contents.push_back(std::move(turn));
        }
        body["contents"] = std::move(contents);
        Json generation = Json::object();
        generation["temperature"] = config.temperature;
        generation["maxOutputTokens"] = config.max_output_tokens;
        body["generationConfig"] = std::move(generation);
    } else if (config.provider == "anthropic") {
        path = "/messages";
        body["model"] = config.model;
        body["system"] = system_prompt;
        body["messages"] = message_list(messages, true);
        body["max_tokens"] = config.max_output_tokens;
        body["temperature"] = config.temperature;
    } else {
        // Only openrouter can arrive here, since default_base has already refused unknown names.
        path = "/chat/completions";
        body["model"] = config.model;
        Json list = Json::array();
        // A braced list of pairs that each start with a string becomes a JSON object, not an
        // array. The system prompt has to be pushed before the conversation, as here it is simply
        // the first message.
        list.push_back(Json{{"role", "system"}, {"content", system_prompt}});
        for (auto& item : message_list(messages, false)) list.push_back(std::move(item));
        body["messages"] = std::move(list);
        body["max_tokens"] = config.max_output_tokens;
        body["temperature"] = config.temperature;
    }

    auto request = QP_TRY(base_request(config, api_key, *base, std::move(path)));
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    if (config.provider == "openrouter") request.headers.push_back({"X-Title", "QuillPoster"});
    // Conversation texts come from chats and may hold broken UTF-8; it goes out replaced, never thrown on.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return request;
}

// The model is not looked at, so a test can pass with a blank or unknown model that
// completion_request or the provider would later refuse.
Result<http::Request> test_request(const DefaultBases& bases, const ProviderConfig& config, const std::string& api_key) {
    const auto* base = default_base(bases, config.provider);
    if (base == nullptr) return fail("AI_PROVIDER_UNSUPPORTED");
    auto request = QP_TRY(base_request(config, api_key, *base, config.provider == "openrouter" ? "/auth/key" : "/models"));
    request.method = "GET";
    // Only the status counts; the body is let go piece by piece rather than kept.
    request.on_body_chunk = [](std::string_view) { return ok(); };
    return request;
}

void complete(http::AsyncClient& client, const DefaultBases& bases, const ProviderConfig& config,
              const std::string& api_key, const std::string& system_prompt,
              const std::vector<ProviderMessage>& messages, std::function<void(Result<ProviderCompletion>)> done) {
    auto request = completion_request(bases, config, api_key, system_prompt, messages);
    if (!request) {
        // `done` is still intact here, because it is moved into the callback only after this
        // branch has returned.
        done(fail(std::move(request).error()));
        return;
    }
    // The callback can run after this function has returned, so `config` is captured by value; a
    // reference to the caller's object might no longer be valid. Each branch returns right after
    // calling `done`, which keeps it to one call.
    client.start(std::move(*request), [config, done = std::move(done)](std::expected<http::Response, http::Error> answer) {
        if (!answer) {
            done(fail(map_network_error(answer.error())));
            return;
        }
        auto json = response_json(*answer);
        if (!json) {
            done(fail(std::move(json).error()));
            return;
        }
        done(completion_from_answer(config, *json));
    });
}

void test_connection(http::AsyncClient& client, const DefaultBases& bases, const ProviderConfig& config,
                     const std::string& api_key, std::function<void(Status)> done) {
    auto request = test_request(bases, config, api_key);
    if (!request) {
        done(fail(std::move(request).error()));
        return;
    }
    // No config is captured, as the status alone decides. A transport failure has no status and
    // goes through map_network_error instead.
    client.start(std::move(*request), [done = std::move(done)](std::expected<http::Response, http::Error> answer) {
        if (!answer) {
            done(fail(map_network_error(answer.error())));
            return;
        }
        done(check_status(answer->status));
    });
}

}  // namespace qp::ai::providers
