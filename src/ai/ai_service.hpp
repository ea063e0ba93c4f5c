// The AI side's one long-lived object: the provider rows, the AI settings, the provider records with their
// connection tests, the connectors' HTTP client, the assistant with its retried completions, and the
// approval queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/agents.hpp"
#include "ai/ai_settings.hpp"
#include "ai/approval.hpp"
#include "ai/assistant.hpp"
#include "ai/connectors.hpp"
#include "ai/reply_records.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "http/async_client.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "update/update_runtime.hpp"

namespace qp::ai {

struct ProviderSeed {
    const char* provider;
    const char* display_name;
    const char* model;
};

// The rows seeded at every start, in this order; existing rows are left as they are.
inline constexpr ProviderSeed kProviderSeeds[] = {
    {"openai", "OpenAI", "gpt-5"},
    {"gemini", "Google Gemini", "gemini-2.5-flash"},
    {"anthropic", "Anthropic Claude", "claude-sonnet-4-5"},
    {"openrouter", "OpenRouter", "openai/gpt-5"},
};

struct AiProvider;
struct AiProviderInput;

// Fixed at construction by the application or a test.
struct AiOptions {
    // The client every provider request goes through; when null, one trusting the system's roots is made.
    std::shared_ptr<http::AsyncClient> client;
    // The providers' public API bases; tests put loopback HTTPS servers here.
    std::optional<providers::DefaultBases> bases;
    // Where the end of a request (database and keychain writes) runs; it must not hold the client's
    // thread. When empty it runs on the client's thread.
    std::function<void(std::function<void()>)> post;
    // Where an approval's send runs (the blocking pool); when empty it runs on the caller's thread.
    RunBlocking post_blocking;
    // The pauses between attempts of a completion run as timers of this clock; the real one when null.
    std::shared_ptr<Clock> clock;
};

// Only these failures of a completion are worth another attempt.
bool is_transient_failure(std::string_view code);
// The pause before attempt `attempt` + 1: (attempt + 1) x 500 ms.
Duration retry_pause(int attempt);
inline constexpr std::int64_t kMaxRetries = 2;

class AiService {
public:
    // Fails with "Unable to initialize AI providers: " + the database error.
    static Result<AiService> initialize(platform::Shell& shell, const db::Database& database,
                                        const logging::DiagnosticLogger& logger, const update::UpdateRuntime& update,
                                        AiOptions options = {});

    Result<AiSettings> settings() const;
    Result<AiSettings> save_settings(const AiSettings& settings) const;
    Result<std::vector<AiProvider>> list_providers() const;
    Status remove_provider(const std::string& provider) const;

    // Tests the connection with the input's settings and key (or the stored key), then stores both, or
    // marks the row "error". `done` runs exactly once, from any thread; it gets the record as now stored.
    void save_provider(const AiProviderInput& input, std::function<void(Result<AiProvider>)> done) const;
    // The same test; writes nothing.
    void test_provider(const AiProviderInput& input, std::function<void(Status)> done) const;

    // One completion, repeated after a transient failure up to the provider row's retry count (clamped to
    // 0..2) with a growing pause that holds no thread. `done` gets the output or the last attempt's error
    // (the store's text when the retry count cannot be read), once, from any thread; it writes nothing.
    void complete_with_retry(const providers::ProviderConfig& config, const std::string& api_key,
                             const std::string& system_prompt, std::vector<providers::ProviderMessage> messages,
                             std::function<void(Result<providers::ProviderCompletion>)> done) const;

    // The operator's (or a bot's) request for AI text. Refusals before the completion write nothing; a
    // completion writes its usage row, and a failed one also the warning line; a successful one writes a
    // history row when the settings keep history. `done` runs once, from any thread.
    void assistant(AiAssistantRequest request, std::function<void(Result<AiAssistantResponse>)> done) const;

    // Announces a newly filed reply to every listener as "ai-pending-reply"; nothing is reported back.
    void emit_pending(const AiPendingReply& reply) const;
    Status ignore_pending(std::int64_t id) const;
    // See ai::approve_pending; the send runs on the options' post_blocking.
    void approve_pending(std::shared_ptr<const chats::ChatOperations> chats, std::int64_t id, const std::optional<std::string>& edited_reply,
                         std::function<void(Status)> done) const;
    Status create_handoff(const std::string& source_type, std::int64_t source_id, const std::string& chat_id,
                          const std::string& reason) const;

    // Ends running provider requests (their callers get "AI_REQUEST_FAILED") and refuses later ones; what
    // finishes afterwards writes nothing. For the application's exit.
    void shut_down() const;

    // The reply pipeline's view of the service.
    // True once shut_down() has begun: nothing started before it may write any more.
    bool stopping() const;
    const db::Database& database() const;
    const update::UpdateRuntime& update() const;
    // A chat's burst registry: every message takes a new number, and only the holder of the newest goes on.
    // Numbers start at 1 per (account, chat) and are kept for the whole run.
    std::uint64_t next_generation(std::int64_t account_id, const std::string& chat_id) const;
    bool is_latest_generation(std::int64_t account_id, const std::string& chat_id, std::uint64_t generation) const;
    // Whether the agent's cooldown or hourly limit forbids an automatic answer into the chat now.
    Result<bool> auto_reply_limit_reached(const AiAgent& agent, std::int64_t account_id,
                                          const std::string& chat_id) const;

    struct Inner;

private:
    explicit AiService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::ai
