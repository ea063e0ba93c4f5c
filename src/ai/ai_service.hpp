// The AI side's one long-lived object. For now it only makes sure the provider table holds the four
// supported providers; connectors and the reply pipeline arrive with the AI subsystem.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "db/database.hpp"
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

class AiService {
public:
    // Fails with "Unable to initialize AI providers: " + the database error.
    static Result<AiService> initialize(platform::Shell& shell, const db::Database& database,
                                        const logging::DiagnosticLogger& logger, const update::UpdateRuntime& update);

    struct Inner;

private:
    explicit AiService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::ai
