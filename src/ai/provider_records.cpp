/*
 * Reads and changes the stored provider rows, and checks and normalizes the input for them. A
 * provider's settings live in the ai_providers table, its API key in the secret store under a name
 * made by key_account, so listing and removing touch both places. Input passes
 * validate_provider_input for what must be refused, while provider_config_from_input pulls numbers
 * into range instead. The load functions return stored values as they are, without clamping them
 * again.
 */
#include "ai/provider_records.hpp"

#include <algorithm>
#include <cmath>

#include "ai/ai_service.hpp"
#include "common/utf8.hpp"
#include "secrets/secret_store.hpp"

namespace qp::ai {

namespace {

// Both limits count bytes, not characters: 100 two-byte UTF-8 letters already fill the model's
// 200.
constexpr std::size_t kMaxModelBytes = 200;
constexpr std::size_t kMaxKeyBytes = 1000;
// The order the providers page lists the rows in; the assistant's fallback follows the same order.
constexpr std::string_view kListOrder =
    "ORDER BY CASE provider WHEN 'openai' THEN 1 WHEN 'gemini' THEN 2 WHEN 'anthropic' THEN 3 ELSE 4 END";

}  // namespace

// "openai" becomes "provider-openai". Listing and removal both build the name here; if they
// differed, a removed key would still be shown as present.
std::string key_account(std::string_view provider) { return "provider-" + std::string(provider); }

Status validate_provider(std::string_view provider) {
    for (const auto& seed : kProviderSeeds) {
        if (provider == seed.provider) return ok();
    }
    return fail("AI_PROVIDER_UNSUPPORTED");
}

// An identifier without a seed is shown as it stands, so the result is usable for unknown
// providers too.
std::string provider_display_name(std::string_view provider) {
    for (const auto& seed : kProviderSeeds) {
        if (provider == seed.provider) return seed.display_name;
    }
    return std::string(provider);
}

// Text of nothing but white space counts as absent, so a blank custom URL is not taken for an
// address.
std::optional<std::string> normalize_optional(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto result = trim_white_space(*text);
    if (result.empty()) return std::nullopt;
    return result;
}

Status validate_provider_input(const AiProviderInput& input) {
    QP_CHECK(validate_provider(input.provider));
    // Emptiness is judged after trimming, length before it: a model of three spaces is refused,
    // and so is one of 201 bytes whose last byte is a space.
    if (trim_white_space(input.model).empty() || input.model.size() > kMaxModelBytes || input.api_key.size() > kMaxKeyBytes) {
        return fail("AI_PROVIDER_INPUT_INVALID");
    }
    if (!providers::key_is_clean(trim_white_space(input.api_key))) return fail("AI_PROVIDER_INPUT_INVALID");
    return ok();
}

// Expects input that validate_provider_input has accepted, since the provider and model are not
// checked here. Numbers are corrected silently: 10 output tokens become 64, and a timeout of 600
// seconds becomes 180.
providers::ProviderConfig provider_config_from_input(const AiProviderInput& input) {
    providers::ProviderConfig config;
    config.provider = input.provider;
    config.model = trim_white_space(input.model);
    config.custom_api_url = normalize_optional(input.custom_api_url);
    config.max_output_tokens = std::clamp<std::int64_t>(input.max_output_tokens, 64, 32768);
    // std::clamp requires values that can be ordered, which NaN cannot, so NaN is passed on
    // unchanged; 3.5 becomes 2.0.
    config.temperature = std::isnan(input.temperature) ? input.temperature : std::clamp(input.temperature, 0.0, 2.0);
    config.timeout_seconds = std::clamp<std::int64_t>(input.timeout_seconds, 10, 180);
    return config;
}

// A count of 5 becomes 2, and -1 becomes 0.
std::int64_t clamped_retry_count(std::int64_t retry_count) { return std::clamp<std::int64_t>(retry_count, 0, 2); }

Result<std::vector<AiProvider>> list_providers(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT provider, display_name, model, custom_api_url, status, temperature, max_output_tokens, "
        "timeout_seconds, retry_count, last_tested_at, last_error FROM ai_providers " +
        std::string(kListOrder)));
    std::vector<AiProvider> providers;
    while (true) {
        const bool row = QP_TRY(statement.step());
        if (!row) break;
        using Type = db::Statement::Type;
        // SQLite can hold a value of another type than its column declares, so types are checked
        // before these columns fill the record. Column 5, the temperature, is left out because two
        // types are valid for it.
        const struct {
            int column;
            Type type;
            bool null_allowed;
        } expected[] = {{0, Type::Text, false},    {1, Type::Text, false},    {2, Type::Text, false},
                        {3, Type::Text, true},     {4, Type::Text, false},    {6, Type::Integer, false},
                        {7, Type::Integer, false}, {8, Type::Integer, false}, {9, Type::Text, true},
                        {10, Type::Text, true}};
        AiProvider record;
        record.provider = statement.text(0);
        // Only whether the key can be read counts; the value is dropped here and goes nowhere.
        record.has_api_key = secrets::get(secrets::kAiService, key_account(record.provider)).has_value();
        for (const auto& check : expected) {
            if (auto mismatch = statement.type_mismatch(check.column, check.type, check.null_allowed)) {
                // One bad value fails the whole list; the rows read so far are not returned.
                return fail(*mismatch);
            }
        }
        // A whole temperature such as 1 may be stored as an integer, so both number types pass;
        // NULL and text do not.
        const auto temperature_type = statement.type(5);
        if (temperature_type != Type::Real && temperature_type != Type::Integer) {
            return fail(*statement.type_mismatch(5, Type::Real));
        }
        record.display_name = statement.text(1);
        record.model = statement.text(2);
        record.custom_api_url = statement.optional_text(3);
        record.status = statement.text(4);
        record.temperature = statement.real(5);
        record.max_output_tokens = statement.int64(6);
        record.timeout_seconds = statement.int64(7);
        record.retry_count = statement.int64(8);
        record.last_tested_at = statement.optional_text(9);
        record.last_error = statement.optional_text(10);
        providers.push_back(std::move(record));
    }
    return providers;
}

// Takes the first match in list order: with gemini and anthropic both connected, the answer is
// gemini.
Result<std::optional<std::string>> first_connected_provider(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    // The stored status only: no key is read and no connection is tested on the way to a request.
    auto statement = QP_TRY(
        connection.prepare("SELECT provider FROM ai_providers WHERE status = 'connected' " + std::string(kListOrder)));
    // No connected provider is a success holding an empty optional, which keeps it apart from a
    // failed query.
    if (!QP_TRY(statement.step())) return std::optional<std::string>{};
    return std::optional<std::string>{statement.text(0)};
}

Status remove_provider(const db::Database& database, const std::string& provider) {
    // An unknown name is refused before the secret store is touched.
    QP_CHECK(validate_provider(provider));
    // The key goes first: should the row's update fail, no key is left behind a record that says none.
    QP_CHECK(secrets::remove(secrets::kAiService, key_account(provider)));
    auto connection = QP_TRY(database.connect());
    // The row stays, with its model and limits, for a later setup. The new status also takes the
    // provider out of first_connected_provider's choice.
    auto statement = QP_TRY(connection.prepare(
        "UPDATE ai_providers SET status = 'not_configured', last_error = NULL, updated_at = CURRENT_TIMESTAMP "
        "WHERE provider = ?1"));
    statement.bind(1, provider);
    return statement.run();
}

// A supported provider without a row is an error, not a config of defaults. The key is not part of
// the result; the reply pipeline fetches it separately and may replace the model with the agent's
// own.
Result<providers::ProviderConfig> load_provider_config(const db::Database& database, const std::string& provider) {
    QP_CHECK(validate_provider(provider));
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT provider,model,custom_api_url,max_output_tokens,temperature,timeout_seconds FROM ai_providers "
        "WHERE provider=?1"));
    statement.bind(1, provider);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    providers::ProviderConfig config;
    config.provider = statement.text(0);
    config.model = statement.text(1);
    config.custom_api_url = statement.optional_text(2);
    config.max_output_tokens = statement.int64(3);
    config.temperature = statement.real(4);
    config.timeout_seconds = statement.int64(5);
    return config;
}

// The name is not validated here; an unknown one fails because no row matches. The count comes
// back as stored, outside 0 to 2 if the row says so.
Result<std::int64_t> load_provider_retry_count(const db::Database& database, const std::string& provider) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("SELECT retry_count FROM ai_providers WHERE provider=?1"));
    statement.bind(1, provider);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return statement.int64(0);
}

}  // namespace qp::ai
