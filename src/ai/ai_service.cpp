/*
 * Keeps the AI provider records and runs connection tests and completions over one asynchronous
 * HTTP client. A request is prepared on the calling thread, sent with a callback, and, where its
 * end writes to the database, handed to the service's executor first. Callbacks share ownership of
 * the inner state, so it outlives the requests still running. Once the client is stopped, late
 * results are answered as failed and not stored. The smaller methods pass the shared database on
 * to free functions of the same namespace.
 */
#include "ai/ai_service.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ai/pipeline_limits.hpp"
#include "ai/provider_records.hpp"
#include "common/fault.hpp"
#include "common/utf8.hpp"
#include "secrets/secret_store.hpp"

namespace qp::ai {

// Held through a shared pointer that request callbacks copy. AiService::initialize fills it by
// position, so reordering or inserting a member means changing that list too.
struct AiService::Inner {
    // Borrowed, not owned: the shell given to initialize has to outlive this state and the
    // callbacks that hold it.
    platform::Shell* shell = nullptr;
    db::Database database;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
    // (account id, chat id) -> generation; lets a burst of messages in one chat produce one answer.
    std::mutex generations_mutex;
    // Read and written only under generations_mutex.
    std::map<std::pair<std::int64_t, std::string>, std::uint64_t> generations;
    std::shared_ptr<http::AsyncClient> client;
    providers::DefaultBases bases;
    // May be empty, as may post_blocking below; the work then runs on the thread that would have
    // handed it over.
    std::function<void(std::function<void()>)> post;
    std::shared_ptr<Clock> clock;
    RunBlocking post_blocking;
};

// Decides in attempt whether a failure is tried again. A code outside these four ends the run at
// once, however many attempts are left.
bool is_transient_failure(std::string_view code) {
    return code == "AI_RATE_LIMIT" || code == "AI_REQUEST_TIMEOUT" || code == "AI_NETWORK_UNAVAILABLE" ||
           code == "AI_PROVIDER_UNAVAILABLE";
}

// Grows by half a second each time, counting attempts from 0: 500 ms after the first, 1000 ms
// after the second, 1500 ms after the third.
Duration retry_pause(int attempt) { return std::chrono::milliseconds(500) * (attempt + 1); }

namespace {

// The key to test with: the input's, trimmed, or the stored one; and the call settings.
struct Prepared {
    std::string key;
    // Tells store_passed whether to write the key; one that came out of the secret store is not
    // written back.
    bool key_given = false;
    providers::ProviderConfig config;
};

// Shared by saving and testing, and writes nothing. The input is checked first, so a refused one
// never reaches the secret store.
Result<Prepared> prepare(const AiProviderInput& input) {
    QP_CHECK(validate_provider_input(input));
    Prepared prepared;
    prepared.config = provider_config_from_input(input);
    const auto given = normalize_optional(input.api_key);
    if (given) {
        prepared.key = *given;
        prepared.key_given = true;
    } else {
        // No key in the input means "use the one on file", which lets the operator change a model
        // or a timeout without entering the key again. The account name is the one store_passed
        // writes under.
        prepared.key = QP_TRY(secrets::get(secrets::kAiService, key_account(input.provider)));
        // A stored key goes into a header line as well.
        if (!providers::key_is_clean(prepared.key)) return fail("AI_PROVIDER_INPUT_INVALID");
    }
    return prepared;
}

// The end of a failed save: the row records the code and when; nothing of the input is kept.
Status mark_failed(const db::Database& database, const std::string& provider, const std::string& code) {
    // Only a failed connect is returned, and save_provider then answers that error instead of the
    // test's code. A failed prepare or update still counts as ok.
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "UPDATE ai_providers SET status = 'error', last_error = ?2, last_tested_at = CURRENT_TIMESTAMP "
        "WHERE provider = ?1");
    // The code is the answer either way; a row that could not be marked only shows an older state.
    if (statement) ignore_logged(statement->bind(1, provider).bind(2, code).run(), "Marking an AI provider as failed");
    return ok();
}

// Runs only after the connection test has passed, and answers the record as the database now lists
// it.
Result<AiProvider> store_passed(const db::Database& database, const AiProviderInput& input, const Prepared& prepared) {
    // The key goes in before the row is touched: if the secret store refuses it, the row is not
    // marked connected with a key that was never saved. A failure of the update further down
    // leaves the new key in place.
    if (prepared.key_given) QP_CHECK(secrets::set(secrets::kAiService, key_account(input.provider), prepared.key));
    {
        // The block ends the connection's life before list_providers, which is given the whole
        // database, needs one.
        auto connection = QP_TRY(database.connect());
        constexpr const char* kFailed = "Unable to save AI provider: ";
        // Status and last_error change together, so a provider that failed earlier does not show
        // its old error beside "connected".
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
    // The UPDATE succeeds even when no row has this provider; the search then finds nothing and
    // the last line answers AI_PROVIDER_UNAVAILABLE.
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
        // Without an executor the job has finished by the time hand_on returns, on the thread that
        // delivered the response.
        job();
    }
}

// One completion with its retries. It holds what every attempt needs, not the service, so that a pause
// still pending at exit keeps nothing of the service alive.
struct RetryRun {
    std::shared_ptr<http::AsyncClient> client;
    providers::DefaultBases bases;
    std::shared_ptr<Clock> clock;
    providers::ProviderConfig config;
    std::string key;
    std::string prompt;
    std::vector<providers::ProviderMessage> messages;
    // Counts the first try as well, so 1 means no retry.
    int attempts = 1;
    std::function<void(Result<providers::ProviderCompletion>)> done;
};

// A loop made of callbacks: each result either goes to done or schedules the next call, and the
// captured run keeps the shared state alive in between. With attempts at 3 the numbers are 0, 1
// and 2; after number 2 the test 3 < 3 fails, so that result is delivered even if it is a
// transient failure.
void attempt(const std::shared_ptr<RetryRun>& run, int number) {
    providers::complete(
        *run->client, run->bases, run->config, run->key, run->prompt, run->messages,
        [run, number](Result<providers::ProviderCompletion> result) {
            const bool again = !result && number + 1 < run->attempts && is_transient_failure(result.error()) &&
                               !run->client->stopped();
            if (!again) {
                // Passes on the real outcome of the last try, also when the client has been
                // stopped; callers check for that themselves.
                run->done(std::move(result));
                return;
            }
            (void)run->clock->schedule_after(retry_pause(number), [run, number] {
                // The application ended during the pause: no further request goes out.
                if (run->client->stopped()) {
                    // No result is at hand during a pause, so a general code is answered; done
                    // still has to be called, or the caller would wait forever.
                    run->done(fail("AI_REQUEST_FAILED"));
                    return;
                }
                attempt(run, number + 1);
            });
        });
}

// Everything the assistant settles before its completion; a failure here writes nothing.
struct AssistantCall {
    AiSettings settings;
    std::string provider;
    providers::ProviderConfig config;
    std::string key;
    std::string instruction;
    std::vector<providers::ProviderMessage> messages;
};

// Settles provider, model, key, instruction and messages in that order; the first failure ends it.
// The provider comes from the request, then the assistant setting, then the default setting, then
// the first connected one.
Result<AssistantCall> prepare_assistant(const AiService::Inner& inner, const AiAssistantRequest& request) {
    // Comes before any read, so a required update refuses the request whatever the settings hold.
    if (inner.update.required()) return fail(update::kUpdateRequiredText);
    AssistantCall call;
    call.settings = QP_TRY(load_settings(inner.database));
    // The master switch governs automatic replies only; the operator's own requests go ahead without it.
    if (request.provider) {
        call.provider = *request.provider;
    } else if (call.settings.assistant_provider) {
        call.provider = *call.settings.assistant_provider;
    } else if (call.settings.default_provider) {
        call.provider = *call.settings.default_provider;
    } else if (auto connected = QP_TRY(first_connected_provider(inner.database))) {
        // No page has to name a provider first: one that was connected and tested is the operator's choice
        // until the settings say otherwise.
        call.provider = std::move(*connected);
    } else {
        return fail("AI_PROVIDER_REQUIRED");
    }
    // The first provider named above is final: if its settings or key cannot be loaded, the
    // request fails and no other provider is tried.
    call.config = QP_TRY(load_provider_config(inner.database, call.provider));
    if (request.model) {
        auto model = trim_white_space(*request.model);
        // A model of blanks only counts as not given and leaves the provider's configured model in
        // place.
        if (!model.empty()) call.config.model = std::move(model);
    }
    call.key = QP_TRY(secrets::get_ai_api_key(call.provider));
    call.instruction = QP_TRY(action_instruction(request));
    call.messages = build_messages(request.context, request.input);
    return call;
}

// Files the outcome and builds the answer. It uses the settings and provider held in the call, so
// changes saved while the request was running do not affect it.
Result<AiAssistantResponse> finish_assistant(const AiService::Inner& inner, const AiAssistantRequest& request,
                                             const AssistantCall& call,
                                             Result<providers::ProviderCompletion> completion) {
    if (!completion) {
        const auto& code = completion.error();
        // No completion means no reported model and no token counts, so the configured model and
        // zeros are recorded.
        QP_CHECK(record_usage(inner.database, call.provider, call.config.model, request.action, 0, 0, false, code));
        // The line names the provider and the code only: never the key, the prompt, the input or an answer.
        (void)inner.logger.write("WARN", "ai_request_failed", "provider=" + call.provider + "; code=" + code);
        return fail(code);
    }
    // The model recorded is the one the completion names, which may differ from the one asked for.
    // If the usage cannot be recorded, the caller gets that error although an answer arrived.
    QP_CHECK(record_usage(inner.database, call.provider, completion->model, request.action,
                          completion->input_tokens, completion->output_tokens, true, std::nullopt));
    if (call.settings.save_history) {
        QP_CHECK(record_history(inner.database, request, call.provider, completion->model, completion->text, "manual",
                                "generated", false, std::nullopt));
    }
    return AiAssistantResponse{completion->text,          call.provider,
                               completion->model,         completion->input_tokens,
                               completion->output_tokens, provider_display_name(call.provider)};
}

}  // namespace

Result<AiService> AiService::initialize(platform::Shell& shell, const db::Database& database,
                                        const logging::DiagnosticLogger& logger, const update::UpdateRuntime& update,
                                        AiOptions options) {
    {
        // Given up before the next step takes its own: held across it, a second connection would be opened
        // and then kept for the life of the process.
        auto connection = QP_TRY(database.connect());
        // A seed that conflicts with a row already there is skipped, so later starts do not put
        // the seed's model over the one the operator saved.
        for (const auto& seed : kProviderSeeds) {
            auto statement = connection.prepare(
                "INSERT OR IGNORE INTO ai_providers (provider, display_name, model) VALUES (?1, ?2, ?3)");
            if (!statement) return fail("Unable to initialize AI providers: " + statement.error());
            statement->bind(1, seed.provider).bind(2, seed.display_name).bind(3, seed.model);
            if (auto done = statement->run(); !done) return fail("Unable to initialize AI providers: " + done.error());
        }
    }
    // An approval the last run left half done (claimed, never marked sent) is the operator's to decide again.
    if (auto reset = reset_interrupted_approvals(database); !reset) {
        return fail("Unable to initialize AI providers: " + reset.error());
    }
    // The client and the clock must be set before Inner is built, because later calls use both
    // without a null check.
    if (!options.client) options.client = QP_TRY(http::AsyncClient::create({}));
    if (!options.clock) options.clock = Clock::real();
    // The two empty braces stand for the mutex and the generation map.
    auto inner = std::shared_ptr<Inner>(new Inner{&shell, database, logger, update, {}, {}, std::move(options.client),
                                                  options.bases.value_or(providers::public_bases()),
                                                  std::move(options.post), std::move(options.clock),
                                                  std::move(options.post_blocking)});
    return AiService(std::move(inner));
}

Result<AiSettings> AiService::settings() const { return load_settings(inner_->database); }

Result<AiSettings> AiService::save_settings(const AiSettings& settings) const {
    // The ai:: is needed: inside the class the plain name finds this method, not the free
    // function. The same holds for the other forwarding methods that share a name with theirs.
    return ai::save_settings(inner_->database, settings);
}

Result<std::vector<AiProvider>> AiService::list_providers() const { return ai::list_providers(inner_->database); }

Status AiService::remove_provider(const std::string& provider) const {
    return ai::remove_provider(inner_->database, provider);
}

// Tests first and stores afterwards, so a failed test leaves the saved key and settings as they
// were and changes only status, error and test time. An input refused in preparation is answered
// before this method returns.
void AiService::save_provider(const AiProviderInput& input, std::function<void(Result<AiProvider>)> done) const {
    auto prepared = prepare(input);
    if (!prepared) {
        done(fail(std::move(prepared).error()));
        return;
    }
    // Copied out because the callback built in the same call takes prepared by move; arguments
    // have no fixed left-to-right order, so reading its members there could find them already
    // emptied.
    auto config = prepared->config;
    auto key = prepared->key;
    providers::test_connection(
        *inner_->client, inner_->bases, config, key,
        [inner = inner_, input, prepared = std::move(*prepared), done = std::move(done)](Status tested) mutable {
            // The captured values are moved onward, so this callback can do its work only once.
            hand_on(inner, [inner, input = std::move(input), prepared = std::move(prepared), done = std::move(done),
                            tested = std::move(tested)]() {
                // The application is ending: the caller hears the request failed, and nothing is written.
                if (inner->client->stopped()) {
                    done(fail("AI_REQUEST_FAILED"));
                    return;
                }
                if (!tested) {
                    // The row is marked before the caller hears of the failure, so a list
                    // requested from done already shows it.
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

// Checks the same things as a save but touches neither the row nor the stored key. With nothing to
// write, it skips the executor, and done runs directly in the client's callback.
void AiService::test_provider(const AiProviderInput& input, std::function<void(Status)> done) const {
    auto prepared = prepare(input);
    if (!prepared) {
        done(fail(std::move(prepared).error()));
        return;
    }
    providers::test_connection(*inner_->client, inner_->bases, prepared->config, prepared->key,
                               [inner = inner_, done = std::move(done)](Status tested) {
                                   // A stopped client overrides the outcome, even that of a test
                                   // that passed.
                                   if (inner->client->stopped()) {
                                       done(fail("AI_REQUEST_FAILED"));
                                       return;
                                   }
                                   done(std::move(tested));
                               });
}

// Reads the retry count from the database by config.provider before sending, and answers a failed
// read at once. Otherwise done runs where the last response or pause ended, not on the service's
// executor; a caller that writes afterwards has to hand on itself, as assistant does.
void AiService::complete_with_retry(const providers::ProviderConfig& config, const std::string& api_key,
                                    const std::string& system_prompt,
                                    std::vector<providers::ProviderMessage> messages,
                                    std::function<void(Result<providers::ProviderCompletion>)> done) const {
    auto retries = load_provider_retry_count(inner_->database, config.provider);
    if (!retries) {
        done(fail(std::move(retries).error()));
        return;
    }
    // One is added to turn retries into attempts: a stored 0, or a negative value clamped to 0,
    // still sends one request.
    auto run = std::make_shared<RetryRun>(RetryRun{inner_->client, inner_->bases, inner_->clock, config, api_key,
                                                   system_prompt, std::move(messages),
                                                   static_cast<int>(std::clamp<std::int64_t>(*retries, 0, kMaxRetries)) + 1,
                                                   std::move(done)});
    attempt(run, 0);
}

void AiService::assistant(AiAssistantRequest request, std::function<void(Result<AiAssistantResponse>)> done) const {
    auto prepared = prepare_assistant(*inner_, request);
    if (!prepared) {
        done(fail(std::move(prepared).error()));
        return;
    }
    // Shared because the call is needed twice: as arguments to the request now, and in
    // finish_assistant once the answer is there. The callback copies the pointer rather than
    // moving it, so the references passed beside it stay valid.
    auto call = std::make_shared<const AssistantCall>(std::move(*prepared));
    complete_with_retry(
        call->config, call->key, call->instruction, call->messages,
        [inner = inner_, request = std::move(request), call, done = std::move(done)](
            Result<providers::ProviderCompletion> completion) mutable {
            hand_on(inner, [inner, request = std::move(request), call, done = std::move(done),
                            completion = std::move(completion)]() mutable {
                // The application is ending: the caller hears the request failed, and nothing is written.
                if (inner->client->stopped()) {
                    done(fail("AI_REQUEST_FAILED"));
                    return;
                }
                // Runs on the executor when there is one, since recording usage and history writes
                // to the database.
                done(finish_assistant(*inner, request, *call, std::move(completion)));
            });
        });
}

void AiService::emit_pending(const AiPendingReply& reply) const {
    // Without a shell or its event channel there is nobody to tell, and the call does nothing.
    if (inner_->shell == nullptr || inner_->shell->events == nullptr) return;
    try {
        inner_->shell->events->emit("ai-pending-reply", write_record(reply));
    } catch (...) {
        // An announcement that cannot be delivered is lost; the reply itself is filed and lists.
        report_current_exception("The event ai-pending-reply");
    }
}

Status AiService::ignore_pending(std::int64_t id) const { return ai::ignore_pending(inner_->database, id); }

void AiService::approve_pending(std::shared_ptr<const chats::ChatOperations> chats, std::int64_t id,
                                const std::optional<std::string>& edited_reply,
                                std::function<void(Status)> done) const {
    // Stands in for a missing blocking executor by running each job at once on the thread that
    // hands it over.
    const RunBlocking inline_run = [](std::function<void()> job) { job(); };
    ai::approve_pending(inner_->database, std::move(chats), inner_->post_blocking ? inner_->post_blocking : inline_run,
                        id, edited_reply, std::move(done));
}

Status AiService::create_handoff(const std::string& source_type, std::int64_t source_id, const std::string& chat_id,
                                 const std::string& reason) const {
    return ai::create_handoff(inner_->database, source_type, source_id, chat_id, reason);
}

// The client's stopped state is the one sign of shutdown for the whole service: retry pauses and
// the ends of requests look at it, so no separate flag needs to be kept in step.
void AiService::shut_down() const { inner_->client->stop(); }

bool AiService::stopping() const { return inner_->client->stopped(); }

const db::Database& AiService::database() const { return inner_->database; }

const update::UpdateRuntime& AiService::update() const { return inner_->update; }

// A new chat starts from 0, so its first message gets 1. If a second message arrives and gets 2,
// the work holding 1 finds through is_latest_generation that it has been overtaken. Counting and
// reading happen under one lock, so two messages cannot get the same number.
std::uint64_t AiService::next_generation(std::int64_t account_id, const std::string& chat_id) const {
    std::lock_guard lock(inner_->generations_mutex);
    return ++inner_->generations[{account_id, chat_id}];
}

bool AiService::is_latest_generation(std::int64_t account_id, const std::string& chat_id,
                                     std::uint64_t generation) const {
    std::lock_guard lock(inner_->generations_mutex);
    // A lookup with find adds no entry for an unknown chat, which is answered with false.
    const auto found = inner_->generations.find({account_id, chat_id});
    // True only for the moment of the check: a new message can raise the number as soon as the
    // lock is released.
    return found != inner_->generations.end() && found->second == generation;
}

Result<bool> AiService::auto_reply_limit_reached(const AiAgent& agent, std::int64_t account_id,
                                                 const std::string& chat_id) const {
    return ai::auto_reply_limit_reached(inner_->database, agent, account_id, chat_id);
}

}  // namespace qp::ai
