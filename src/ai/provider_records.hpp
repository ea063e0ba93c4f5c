// The four provider records: the rows of ai_providers as the page sees them, the page's input for a save
// or a test, and the call settings the connectors take. A provider's API key lives only in the Secret
// Service item ("com.quillpost.desktop.ai", "provider-" + provider); no record here ever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/connectors.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiProvider {
    std::string provider;
    std::string display_name;
    std::string model;
    std::optional<std::string> custom_api_url;
    std::string status;
    bool has_api_key = false;
    double temperature = 0.4;
    std::int64_t max_output_tokens = 800;
    std::int64_t timeout_seconds = 60;
    std::int64_t retry_count = 1;
    std::optional<std::string> last_tested_at;
    std::optional<std::string> last_error;

    static constexpr auto fields() {
        return std::make_tuple(
            field("provider", &AiProvider::provider), field("displayName", &AiProvider::display_name),
            field("model", &AiProvider::model), field("customApiUrl", &AiProvider::custom_api_url),
            field("status", &AiProvider::status), field("hasApiKey", &AiProvider::has_api_key),
            field("temperature", &AiProvider::temperature), field("maxOutputTokens", &AiProvider::max_output_tokens),
            field("timeoutSeconds", &AiProvider::timeout_seconds), field("retryCount", &AiProvider::retry_count),
            field("lastTestedAt", &AiProvider::last_tested_at), field("lastError", &AiProvider::last_error));
    }
};

struct AiProviderInput {
    std::string provider;
    std::string api_key;
    std::string model;
    double temperature = 0.4;
    std::int64_t max_output_tokens = 800;
    std::int64_t timeout_seconds = 60;
    std::int64_t retry_count = 1;
    std::optional<std::string> custom_api_url;

    static constexpr auto fields() {
        return std::make_tuple(
            field("provider", &AiProviderInput::provider), field("apiKey", &AiProviderInput::api_key),
            field("model", &AiProviderInput::model), field("temperature", &AiProviderInput::temperature),
            field("maxOutputTokens", &AiProviderInput::max_output_tokens),
            field("timeoutSeconds", &AiProviderInput::timeout_seconds),
            field("retryCount", &AiProviderInput::retry_count),
            field("customApiUrl", &AiProviderInput::custom_api_url));
    }
};

// The Secret Service account of a provider's key.
std::string key_account(std::string_view provider);

// "AI_PROVIDER_UNSUPPORTED" unless the text is exactly one of the four keys.
Status validate_provider(std::string_view provider);
// The display name of a provider key; any other text comes back unchanged.
std::string provider_display_name(std::string_view provider);
// Trimmed, or absent when absent or blank.
std::optional<std::string> normalize_optional(std::optional<std::string> text);

// The provider, then a model that is not blank and at most 200 bytes, a key of at most 1,000 bytes with no
// control character (a key ends up in a header line): "AI_PROVIDER_UNSUPPORTED" or
// "AI_PROVIDER_INPUT_INVALID". The numbers are clamped later, never refused.
Status validate_provider_input(const AiProviderInput& input);
providers::ProviderConfig provider_config_from_input(const AiProviderInput& input);
std::int64_t clamped_retry_count(std::int64_t retry_count);

// Every row, openai, gemini, anthropic first, with hasApiKey from a read of the key that is dropped at once.
Result<std::vector<AiProvider>> list_providers(const db::Database& database);
// The first row whose status is "connected", in the order list_providers gives; none when no row is.
Result<std::optional<std::string>> first_connected_provider(const db::Database& database);
// Deletes the key, then marks the row "not_configured"; model and settings stay.
Status remove_provider(const db::Database& database, const std::string& provider);
Result<providers::ProviderConfig> load_provider_config(const db::Database& database, const std::string& provider);
Result<std::int64_t> load_provider_retry_count(const db::Database& database, const std::string& provider);

}  // namespace qp::ai
