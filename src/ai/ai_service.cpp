#include "ai/ai_service.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ai/pipeline_limits.hpp"
#include "ai/provider_records.hpp"
#include "secrets/secret_store.hpp"

namespace qp::ai {

struct AiService::Inner {
    platform::Shell* shell = nullptr;
    db::Database database;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
    // (account id, chat id) -> generation; lets a burst of messages in one chat produce one answer.
    std::mutex generations_mutex;
    std::map<std::pair<std::int64_t, std::string>, std::uint64_t> generations;
    std::shared_ptr<http::AsyncClient> client;
    providers::DefaultBases bases;
    std::function<void(std::function<void()>)> post;
};

namespace {

// The key to test with: the input's, trimmed, or the stored one; and the call settings.
struct Prepared {
    std::string key;
    bool key_given = false;
    providers::ProviderConfig config;
};

Result<Prepared> prepare(const AiProviderInput& input) {
    QP_CHECK(validate_provider_input(input));
    Prepared prepared;
    prepared.config = provider_config_from_input(input);
    const auto given = normalize_optional(input.api_key);
    if (given) {
        prepared.key = *given;
        prepared.key_given = true;
    } else {
        prepared.key = QP_TRY(secrets::get(secrets::kAiService, key_account(input.provider)));
        // A stored key goes into a header line as well.
        if (!providers::key_is_clean(prepared.key)) return fail("AI_PROVIDER_INPUT_INVALID");
    }
    return prepared;
}

// The end of a failed save: the row records the code and when; nothing of the input is kept.
Status mark_failed(const db::Database& database, const std::string& provider, const std::string& code) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "UPDATE ai_providers SET status = 'error', last_error = ?2, last_tested_at = CURRENT_TIMESTAMP "
        "WHERE provider = ?1");
    // The code is the answer either way; a row that could not be marked only shows an older state.
    if (statement) (void)statement->bind(1, provider).bind(2, code).run();
    return ok();
}

Result<AiProvider> store_passed(const db::Database& database, const AiProviderInput& input, const Prepared& prepared) {
    if (prepared.key_given) QP_CHECK(secrets::set(secrets::kAiService, key_account(input.provider), prepared.key));
    {
        auto connection = QP_TRY(database.connect());
        constexpr const char* kFailed = "Unable to save AI provider: ";
        auto statement = connection.prepare(
            "UPDATE ai_providers SET model = ?2, custom_api_url = ?3, status = 'connected', temperature = ?4, "
            "max_output_tokens = ?5, timeout_seconds = ?6, retry_count = ?7, last_tested_at = CURRENT_TIMESTAMP, "
            "updated_at = CURRENT_TIMESTAMP, last_error = NULL WHERE provider = ?1");
        if (!statement) return fail(kFailed + statement.error());
        const auto& config = prepared.config;
        statement->bind(1, input.provider)
            .bind(2, config.model)
            .bind(3, config.custom_api_url)
            .bind(4, config.temperature)
            .bind(5, config.max_output_tokens)
            .bind(6, config.timeout_seconds)
            .bind(7, clamped_retry_count(input.retry_count));
        if (auto done = statement->run(); !done) return fail(kFailed + done.error());
    }
    auto listed = QP_TRY(list_providers(database));
    for (auto& record : listed) {
        if (record.provider == input.provider) return std::move(record);
    }
    return fail("AI_PROVIDER_UNAVAILABLE");
}

// Hands the end of a request to the service's executor; a job the executor drops (the application is
// stopping) takes its caller's answer down with it, which then answers as abandoned.
void hand_on(const std::shared_ptr<AiService::Inner>& inner, std::function<void()> job) {
    if (inner->post) {
        inner->post(std::move(job));
    } else {
        job();
    }
}

}  // namespace

Result<AiService> AiService::initialize(platform::Shell& shell, const db::Database& database,
                                        const logging::DiagnosticLogger& logger, const update::UpdateRuntime& update,
                                        AiOptions options) {
    auto connection = QP_TRY(database.connect());
    for (const auto& seed : kProviderSeeds) {
        auto statement = connection.prepare(
            "INSERT OR IGNORE INTO ai_providers (provider, display_name, model) VALUES (?1, ?2, ?3)");
        if (!statement) return fail("Unable to initialize AI providers: " + statement.error());
        statement->bind(1, seed.provider).bind(2, seed.display_name).bind(3, seed.model);
        if (auto done = statement->run(); !done) return fail("Unable to initialize AI providers: " + done.error());
    }
    if (!options.client) options.client = QP_TRY(http::AsyncClient::create({}));
    auto inner = std::shared_ptr<Inner>(new Inner{&shell, database, logger, update, {}, {}, std::move(options.client),
                                                  options.bases.value_or(providers::public_bases()),
                                                  std::move(options.post)});
    return AiService(std::move(inner));
}

Result<AiSettings> AiService::settings() const { return load_settings(inner_->database); }

Result<AiSettings> AiService::save_settings(const AiSettings& settings) const {
    return ai::save_settings(inner_->database, settings);
}

Result<std::vector<AiProvider>> AiService::list_providers() const { return ai::list_providers(inner_->database); }

Status AiService::remove_provider(const std::string& provider) const {
    return ai::remove_provider(inner_->database, provider);
}

void AiService::save_provider(const AiProviderInput& input, std::function<void(Result<AiProvider>)> done) const {
    auto prepared = prepare(input);
    if (!prepared) {
        done(fail(std::move(prepared).error()));
        return;
    }
    auto config = prepared->config;
    auto key = prepared->key;
    providers::test_connection(
        *inner_->client, inner_->bases, config, key,
        [inner = inner_, input, prepared = std::move(*prepared), done = std::move(done)](Status tested) mutable {
            hand_on(inner, [inner, input = std::move(input), prepared = std::move(prepared), done = std::move(done),
                            tested = std::move(tested)]() {
                // The application is ending: the caller hears the request failed, and nothing is written.
                if (inner->client->stopped()) {
                    done(fail("AI_REQUEST_FAILED"));
                    return;
                }
                if (!tested) {
                    if (auto marked = mark_failed(inner->database, input.provider, tested.error()); !marked) {
                        done(fail(std::move(marked).error()));
                        return;
                    }
                    done(fail(tested.error()));
                    return;
                }
                done(store_passed(inner->database, input, prepared));
            });
        });
}

void AiService::test_provider(const AiProviderInput& input, std::function<void(Status)> done) const {
    auto prepared = prepare(input);
    if (!prepared) {
        done(fail(std::move(prepared).error()));
        return;
    }
    providers::test_connection(*inner_->client, inner_->bases, prepared->config, prepared->key,
                               [inner = inner_, done = std::move(done)](Status tested) {
                                   if (inner->client->stopped()) {
                                       done(fail("AI_REQUEST_FAILED"));
                                       return;
                                   }
                                   done(std::move(tested));
                               });
}

void AiService::shut_down() const { inner_->client->stop(); }

bool AiService::stopping() const { return inner_->client->stopped(); }

const db::Database& AiService::database() const { return inner_->database; }

const update::UpdateRuntime& AiService::update() const { return inner_->update; }

std::uint64_t AiService::next_generation(std::int64_t account_id, const std::string& chat_id) const {
    std::lock_guard lock(inner_->generations_mutex);
    return ++inner_->generations[{account_id, chat_id}];
}

bool AiService::is_latest_generation(std::int64_t account_id, const std::string& chat_id,
                                     std::uint64_t generation) const {
    std::lock_guard lock(inner_->generations_mutex);
    const auto found = inner_->generations.find({account_id, chat_id});
    return found != inner_->generations.end() && found->second == generation;
}

Result<bool> AiService::auto_reply_limit_reached(const AiAgent& agent, std::int64_t account_id,
                                                 const std::string& chat_id) const {
    return ai::auto_reply_limit_reached(inner_->database, agent, account_id, chat_id);
}

}  // namespace qp::ai
