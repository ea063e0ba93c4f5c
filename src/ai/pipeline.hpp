// The AI reply pipeline: an incoming Telegram text is answered by the agent of its chat or account,
// sent at once (automatic mode) or filed for the operator's approval, after a burst of messages in the
// chat has ended. Excluded keywords and the safety limit hand the chat to a person instead.
//
// A run never holds a thread while it waits: the burst wait is a timer of the clock, the provider call
// a transfer of the AI service's client, and the turns below queued continuations. The store and
// Telegram steps run on the executor the caller gives (the account's automation lane of the Telegram
// runtime). The runs of one chat go one at a time; runs of different chats never wait for each other
// except for an active slot, which only a chat's current run may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ai/ai_service.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "logging/diagnostic_logger.hpp"
#include "telegram/interfaces.hpp"

namespace qp::ai {

inline constexpr const char* kAgentRequired = "AI_AGENT_REQUIRED";
inline constexpr const char* kUpdateRequired =
    "A required QuillPoster update must be installed before sending or automation can continue.";
inline constexpr const char* kKeywordHandoff = "Keyword exclusion matched";
inline constexpr const char* kSafetyHandoff = "AI reply safety limit reached";
// Runs past their burst wait at once, each of a different chat; more wait in arrival order.
inline constexpr std::size_t kActiveRunLimit = 16;

// How a run reaches Telegram. Production hands the Telegram service itself for both doors.
struct PipelineTelegram {
    std::shared_ptr<const telegram::ChatReader> reader;
    std::shared_ptr<const telegram::Requests> requests;
    // Runs a job on the lane the Telegram steps belong on; false when the lane refused it.
    std::function<bool(std::function<void()>)> post;
};

struct PipelineMessage {
    std::int64_t account_id = 0;
    std::string chat_id;
    std::string text;
};

class ReplyPipeline {
public:
    // The clock's timers carry the burst waits.
    static std::shared_ptr<ReplyPipeline> create(AiService ai, logging::DiagnosticLogger logger,
                                                 std::shared_ptr<Clock> clock,
                                                 std::size_t active_limit = kActiveRunLimit);

    // Starts one run and returns at once; the first steps (no wait among them) run on this thread. `done`,
    // when given, hears how the run ended: ok for an answer, a queued draft, a hand-off or a deliberate
    // silence; the error text otherwise. A failure other than a missing agent also leaves one warning line.
    // A run dropped because the application is stopping (the AI service's shut_down) or because the database
    // was restored meanwhile never calls it, and writes nothing after that moment.
    void process(PipelineTelegram telegram, PipelineMessage message, std::function<void(Status)> done = {});

    struct State;
    explicit ReplyPipeline(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace qp::ai
