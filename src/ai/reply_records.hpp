// The AI's written traces: the reply history, the usage rows, the approval queue's pending replies and
// the hand-offs to a person. Each operation opens a connection of its own and passes the connection's or
// the store's error text on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/assistant.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::ai {

struct AiReplyHistory {
    std::int64_t id = 0;
    std::string operation;
    std::optional<std::int64_t> account_id;
    std::optional<std::string> chat_id;
    std::string incoming_message;
    std::string ai_response;
    std::string provider;
    std::string model;
    std::string mode;
    std::string status;
    bool sent = false;
    std::string created_at;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", &AiReplyHistory::id), field("operation", &AiReplyHistory::operation),
            field("accountId", &AiReplyHistory::account_id), field("chatId", &AiReplyHistory::chat_id),
            field("incomingMessage", &AiReplyHistory::incoming_message),
            field("aiResponse", &AiReplyHistory::ai_response), field("provider", &AiReplyHistory::provider),
            field("model", &AiReplyHistory::model), field("mode", &AiReplyHistory::mode),
            field("status", &AiReplyHistory::status), field("sent", &AiReplyHistory::sent),
            field("createdAt", &AiReplyHistory::created_at));
    }
};

struct AiPendingReply {
    std::int64_t id = 0;
    std::optional<std::int64_t> agent_id;
    std::int64_t account_id = 0;
    std::string chat_id;
    std::string chat_title;
    std::string incoming_message;
    std::string suggested_reply;
    std::string mode;
    std::string status;
    std::string created_at;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", &AiPendingReply::id), field("agentId", &AiPendingReply::agent_id),
            field("accountId", &AiPendingReply::account_id), field("chatId", &AiPendingReply::chat_id),
            field("chatTitle", &AiPendingReply::chat_title),
            field("incomingMessage", &AiPendingReply::incoming_message),
            field("suggestedReply", &AiPendingReply::suggested_reply), field("mode", &AiPendingReply::mode),
            field("status", &AiPendingReply::status), field("createdAt", &AiPendingReply::created_at));
    }
};

inline constexpr const char* kPendingAlreadyResolved = "AI_PENDING_ALREADY_RESOLVED";
inline constexpr std::size_t kPendingListLimit = 200;
inline constexpr std::uint32_t kMaxHistoryRows = 500;

// The assistant's history row: operation, account, chat and input come from the request. Answers the row id.
Result<std::int64_t> record_history(const db::Database& database, const AiAssistantRequest& request,
                                    const std::string& provider, const std::string& model,
                                    const std::string& response, const std::string& mode, const std::string& status,
                                    bool sent, const std::optional<std::string>& error_code);
// The reply pipeline's row: operation "auto_reply", and "agent:<id>" as its error code so the row names
// the agent that wrote it. Answers the row id.
Result<std::int64_t> record_auto_history(const db::Database& database, std::int64_t agent_id, std::int64_t account_id,
                           const std::string& chat_id, const std::string& incoming, const std::string& response,
                           const std::string& provider, const std::string& model, const std::string& mode,
                           const std::string& status, bool sent);
Status record_usage(const db::Database& database, const std::string& provider, const std::string& model,
                    const std::string& operation, std::int64_t input_tokens, std::int64_t output_tokens, bool success,
                    const std::optional<std::string>& error_code);

// Newest first, `limit` clamped to 1..500.
Result<std::vector<AiReplyHistory>> list_history(const db::Database& database, std::uint32_t limit);
Status clear_history(const db::Database& database);
Status clear_summaries(const db::Database& database);

// Files a reply (status 'pending') and answers it as stored.
Result<AiPendingReply> insert_pending(const db::Database& database, std::optional<std::int64_t> agent_id,
                                      std::int64_t account_id, const std::string& chat_id,
                                      const std::string& chat_title, const std::string& incoming,
                                      const std::string& reply, const std::string& mode);
// "Query returned no rows" for an unknown id.
Result<AiPendingReply> get_pending(const db::Database& database, std::int64_t id);
// Every status for the empty text, else the status exactly as given; newest first, at most 200.
Result<std::vector<AiPendingReply>> list_pending(const db::Database& database, const std::string& status);
// One conditional update from 'pending'; "AI_PENDING_ALREADY_RESOLVED" when no row changed.
Status ignore_pending(const db::Database& database, std::int64_t id);

// An approval claims its row ('pending' to 'approved') before sending, so that of two approvals, or an
// approval and an ignore, only one goes ahead. "AI_PENDING_ALREADY_RESOLVED" when the row was not pending.
Status claim_pending(const db::Database& database, std::int64_t id);
// A claimed row whose send failed is pending again.
Status release_pending(const db::Database& database, std::int64_t id);
// Ties a filed reply to the history row written for it.
Status link_pending_history(const db::Database& database, std::int64_t id, std::int64_t history_id);
// A claimed row whose message went out, together with the reply's own history row: the one it is tied
// to, or for a reply filed before replies were tied, the newest pending one of the same account, chat,
// incoming message and suggested text. `edited` tells whether the operator changed the text.
Status mark_pending_sent(const db::Database& database, std::int64_t id, bool edited = false);
// A claim still held at start-up belongs to an approval a crash interrupted: the operator sees the row again.
Status reset_interrupted_approvals(const db::Database& database);

Status create_handoff(const db::Database& database, const std::string& source_type, std::int64_t source_id,
                      const std::string& chat_id, const std::string& reason);

}  // namespace qp::ai
