#include "common/unicode_text.hpp"
#include "ai/pipeline.hpp"

#include <atomic>
#include <optional>

#include "ai/agents.hpp"
#include "ai/assistant.hpp"
#include "ai/chat_settings.hpp"
#include "ai/knowledge.hpp"
#include "ai/pipeline_prompt.hpp"
#include "ai/pipeline_turns.hpp"
#include "ai/provider_records.hpp"
#include "ai/reply_records.hpp"
#include "chats/history.hpp"
#include "chats/metadata.hpp"
#include "chats/sending.hpp"
#include "common/utf8.hpp"
#include "db/connection_gate.hpp"
#include "secrets/secret_store.hpp"

namespace qp::ai {

struct ReplyPipeline::State {
    State(AiService ai, logging::DiagnosticLogger logger, std::shared_ptr<Clock> clock, std::size_t limit)
        : ai(std::move(ai)), logger(std::move(logger)), clock(std::move(clock)), active(limit) {}

    AiService ai;
    logging::DiagnosticLogger logger;
    std::shared_ptr<Clock> clock;
    // One run per chat past its burst wait, and of those at most a fixed number at once. A run takes its
    // chat's turn before an active slot, so a run waiting behind its own chat holds no slot another chat needs.
    ChatTurns chats;
    Turns active;
    // Restores of the database during this run. A run started before one names rows that may now be others.
    std::atomic<std::uint64_t> restores{0};
};

namespace {

using StatePtr = std::shared_ptr<ReplyPipeline::State>;

constexpr const char* kAutomatic = "automatic";

// How a step ends: the run goes on, stops quietly, or is dropped because the application is stopping or
// the database was replaced under it (neither logged nor reported).
enum class Next { go, stop, drop };

struct Run {
    PipelineTelegram telegram;
    PipelineMessage message;
    std::function<void(Status)> done;
    std::uint64_t restores = 0;
    AiSettings settings;
    AiAgent agent;
    std::string mode;
    std::uint64_t generation = 0;
    bool holds_active = false;
    bool holds_chat = false;
    std::string title;
    std::string provider;
    providers::ProviderConfig config;
    std::string key;
    std::string system_prompt;
    std::vector<providers::ProviderMessage> messages;

    bool automatic() const { return mode == kAutomatic; }
    ChatTurns::Key chat_key() const { return {message.account_id, message.chat_id}; }
};
using RunPtr = std::shared_ptr<Run>;

bool may_write(const ReplyPipeline::State& state, const Run& run) {
    return !state.ai.stopping() && state.restores.load() == run.restores;
}

void release_turns(const StatePtr& state, const RunPtr& run) {
    // The slot first: the chat's next run, handed its turn below, may then find it free.
    if (run->holds_active) {
        run->holds_active = false;
        state->active.leave();
    }
    if (run->holds_chat) {
        run->holds_chat = false;
        state->chats.leave(run->chat_key());
    }
}

void drop(const StatePtr& state, const RunPtr& run) { release_turns(state, run); }

void finish(const StatePtr& state, const RunPtr& run, Status status) {
    if (!status && status.error() != kAgentRequired) {
        (void)state->logger.write("WARN", "ai_auto_reply_failed", status.error());
    }
    release_turns(state, run);
    if (run->done) run->done(std::move(status));
}

void end(const StatePtr& state, const RunPtr& run, const Result<Next>& next) {
    if (!next) {
        finish(state, run, fail(next.error()));
    } else if (*next == Next::drop) {
        drop(state, run);
    } else {
        finish(state, run, ok());
    }
}

// Moves the rest of a run onto the account's automation lane; a refusal fails the run with `refused`.
void dispatch(const StatePtr& state, const RunPtr& run, const char* refused, std::function<void()> job) {
    if (!run->telegram.post(std::move(job))) {
        finish(state, run, fail(std::string(refused) + " the automation queue is full or stopping"));
    }
}

struct AccountSetting {
    bool enabled = false;
    std::optional<std::int64_t> agent_id;
    std::optional<std::string> mode_override;
};

Result<AccountSetting> account_setting(const db::Database& database, std::int64_t account_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(
        connection.prepare("SELECT enabled, agent_id, mode_override FROM ai_account_settings WHERE account_id=?1"));
    statement.bind(1, account_id);
    AccountSetting setting;
    if (!QP_TRY(statement.step())) return setting;
    setting.enabled = statement.int64(0) != 0;
    setting.agent_id = statement.optional_int64(1);
    setting.mode_override = statement.optional_text(2);
    return setting;
}

Result<Next> hand_off(const ReplyPipeline::State& state, const Run& run, const char* reason) {
    if (!may_write(state, run)) return Next::drop;
    QP_CHECK(state.ai.create_handoff("telegram", run.message.account_id, run.message.chat_id, reason));
    return Next::stop;
}

// Whether an agent answers this message at all, up to the excluded keywords.
Result<Next> decide(const ReplyPipeline::State& state, Run& run) {
    const auto& ai = state.ai;
    if (ai.update().required()) return fail(kUpdateRequired);
    run.settings = QP_TRY(ai.settings());
    if (!run.settings.master_enabled || trim_white_space(run.message.text).empty()) return Next::stop;
    const auto account = QP_TRY(account_setting(ai.database(), run.message.account_id));
    const auto chat = QP_TRY(get_chat_setting(ai.database(), run.message.account_id, run.message.chat_id));
    if (chat.paused) return Next::stop;
    if (!chat.enabled_override.value_or(account.enabled)) return Next::stop;
    const auto agent_id = chat.agent_id ? chat.agent_id : account.agent_id;
    if (!agent_id) return fail(kAgentRequired);
    run.agent = QP_TRY(get_agent(ai.database(), *agent_id));
    if (!run.agent.enabled) return Next::stop;
    run.mode = chat.mode_override ? *chat.mode_override
                                  : account.mode_override ? *account.mode_override : run.agent.mode;
    const auto lowered = unicode_lower_case(run.message.text);
    for (const auto& keyword : run.agent.keyword_exclusions) {
        if (trim_white_space(keyword).empty()) continue;
        if (lowered.find(unicode_lower_case(keyword)) != std::string::npos) {
            return hand_off(state, run, kKeywordHandoff);
        }
    }
    return Next::go;
}

// On the account's automation lane: the safety check, then everything the prompt is made of.
Result<Next> prepare(const ReplyPipeline::State& state, Run& run) {
    const auto& ai = state.ai;
    const auto& message = run.message;
    if (run.automatic()) {
        if (QP_TRY(ai.auto_reply_limit_reached(run.agent, message.account_id, message.chat_id))) {
            return hand_off(state, run, kSafetyHandoff);
        }
    }
    run.title = QP_TRY(run.telegram.reader->auto_reply_chat_context(message.account_id, message.chat_id)).title;
    const auto page = QP_TRY(chats::chat_history(*run.telegram.requests, message.account_id, message.chat_id,
                                                 std::nullopt, run.agent.context_messages));
    const auto knowledge = QP_TRY(relevant_knowledge(ai.database(), run.agent.id, message.text));
    std::optional<chats::ChatMetadata> customer;
    if (run.agent.use_crm) {
        customer = QP_TRY(chats::get_chat_metadata(ai.database(), message.account_id, message.chat_id));
    }
    run.system_prompt = reply_system_prompt(run.agent, knowledge, customer_line(customer, run.automatic()));
    run.provider = run.settings.auto_reply_provider.value_or(run.agent.provider);
    run.config = QP_TRY(load_provider_config(ai.database(), run.provider));
    if (!trim_white_space(run.agent.model).empty()) run.config.model = run.agent.model;
    run.key = QP_TRY(secrets::get_ai_api_key(run.provider));
    run.messages = build_messages(messages_to_context(page.messages), message.text);
    return Next::go;
}

// The usage row, then the answer sent or filed, with its history row.
Result<Next> deliver(const ReplyPipeline::State& state, const Run& run, const providers::ProviderCompletion& answer) {
    const auto& ai = state.ai;
    const auto& database = ai.database();
    const auto& message = run.message;
    if (!may_write(state, run)) return Next::drop;
    QP_CHECK(record_usage(database, run.provider, answer.model, "auto_reply", answer.input_tokens,
                          answer.output_tokens, true, std::nullopt));
    if (run.automatic()) {
        if (!may_write(state, run)) return Next::drop;
        QP_CHECK(chats::send_chat_text(*run.telegram.requests, ai.update(), message.account_id, message.chat_id,
                                       answer.text, std::nullopt));
        if (!may_write(state, run)) return Next::drop;
        QP_CHECK(record_auto_history(database, run.agent.id, message.account_id, message.chat_id, message.text,
                                     answer.text, run.provider, answer.model, run.mode, "sent", true));
        return Next::stop;
    }
    const auto pending = QP_TRY(insert_pending(database, run.agent.id, message.account_id, message.chat_id,
                                               run.title, message.text, answer.text, run.mode));
    if (!may_write(state, run)) return Next::drop;
    const auto history = QP_TRY(record_auto_history(database, run.agent.id, message.account_id, message.chat_id,
                                                    message.text, answer.text, run.provider, answer.model, run.mode,
                                                    "pending", false));
    QP_CHECK(link_pending_history(database, pending.id, history));
    ai.emit_pending(pending);
    return Next::stop;
}

void answer(const StatePtr& state, const RunPtr& run) {
    if (!may_write(*state, *run)) return drop(state, run);
    const auto prepared = prepare(*state, *run);
    if (!prepared || *prepared != Next::go) return end(state, run, prepared);
    state->ai.complete_with_retry(
        run->config, run->key, run->system_prompt, run->messages,
        [state, run](Result<providers::ProviderCompletion> completion) {
            if (!completion) return finish(state, run, fail(std::move(completion).error()));
            if (!may_write(*state, *run)) return drop(state, run);
            dispatch(state, run, "AI_SEND_FAILED:", [state, run, completion = std::move(*completion)] {
                end(state, run, deliver(*state, *run, completion));
            });
        });
}

// After the burst: only the newest message of the chat goes on, when its turns come.
void after_wait(const StatePtr& state, const RunPtr& run) {
    if (!may_write(*state, *run)) return drop(state, run);
    const auto& message = run->message;
    if (!state->ai.is_latest_generation(message.account_id, message.chat_id, run->generation)) {
        return finish(state, run, ok());
    }
    // Overlapping automatic runs of one chat would both pass the cooldown and both answer; and a chat's
    // burst must not take every active slot from the other chats. So the runs of one chat go one at a time,
    // and only the chat's current run waits for a slot.
    state->chats.enter(run->chat_key(), [state, run] {
        run->holds_chat = true;
        state->active.enter([state, run] {
            run->holds_active = true;
            dispatch(state, run, "AI_CONTEXT_FAILED:", [state, run] { answer(state, run); });
        });
    });
}

void wait_for_burst(const StatePtr& state, const RunPtr& run) {
    const auto seconds = run->agent.grouping_seconds;
    if (seconds < 1) return after_wait(state, run);
    // The timer holds the state weakly: a pipeline that is gone has nothing left to run. A run whose wait
    // ends after the application began to stop is dropped by its next step.
    std::weak_ptr<ReplyPipeline::State> weak = state;
    (void)state->clock->schedule_after(std::chrono::seconds(seconds), [weak, run] {
        const auto state = weak.lock();
        if (!state) return;
        // The clock's thread serves every timer; the run goes on elsewhere.
        dispatch(state, run, "AI_CONTEXT_FAILED:", [state, run] { after_wait(state, run); });
    });
}

}  // namespace

std::shared_ptr<ReplyPipeline> ReplyPipeline::create(AiService ai, logging::DiagnosticLogger logger,
                                                     std::shared_ptr<Clock> clock, std::size_t active_limit) {
    if (!clock) clock = Clock::real();
    auto state = std::make_shared<State>(std::move(ai), std::move(logger), std::move(clock), active_limit);
    std::weak_ptr<State> weak = state;
    db::ConnectionGate::for_path(state->ai.database().path())->on_restored([weak] {
        if (const auto state = weak.lock()) ++state->restores;
    });
    return std::make_shared<ReplyPipeline>(std::move(state));
}

void ReplyPipeline::process(PipelineTelegram telegram, PipelineMessage message, std::function<void(Status)> done) {
    auto run = std::make_shared<Run>();
    run->telegram = std::move(telegram);
    run->message = std::move(message);
    run->done = std::move(done);
    run->restores = state_->restores.load();
    if (!may_write(*state_, *run)) return;
    const auto decided = decide(*state_, *run);
    if (!decided || *decided != Next::go) return end(state_, run, decided);
    run->generation = state_->ai.next_generation(run->message.account_id, run->message.chat_id);
    wait_for_burst(state_, run);
}

}  // namespace qp::ai
