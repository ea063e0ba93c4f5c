// Answering one incoming message by the account's rules: which rule, whether it may answer now, the send
// and the record of what happened.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auto_reply/activity.hpp"
#include "auto_reply/rules.hpp"
#include "common/clock.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/interfaces.hpp"

namespace qp::auto_reply {

// What one run needs. Everything is shared, not borrowed: a message whose conversation is busy waits for
// it and runs later, after the caller has returned.
struct RunnerContext {
    db::Database database;
    std::shared_ptr<const telegram::MessageSender> sender;
    std::shared_ptr<const telegram::ChatReader> chats;
    logging::DiagnosticLogger logger;
    // Null: nobody is told of new activity rows.
    platform::EventSink* events = nullptr;
    // Null: the operating system's clock. Business hours read its wall-clock time.
    std::shared_ptr<const Clock> clock;
};

// Trimmed of Unicode white space and in Unicode's full lower case, as triggers and messages compare.
std::string match_key(std::string_view text);
bool trigger_matches(std::string_view trigger_type, std::string_view trigger_key, std::string_view message_key);
// Whether the rule's conversation scopes admit a chat of this kind ("private" or "group") and id.
bool scope_admits(const AutoReplyRule& rule, std::string_view chat_kind, std::string_view chat_id);

// Reads the computer's time zone afresh on every call, so a changed zone applies from the next message.
bool business_hours_active(const BusinessHours& hours, SystemTime now);

// The text (when not blank), then the attachment; answers the last message's id, "" when nothing was
// sent. The attachment's file is checked again first, since it may have been replaced by a link since
// the rule was saved; a refused file sends nothing at all.
Result<std::string> send_reply(const telegram::MessageSender& sender, const std::filesystem::path& data_directory,
                               std::int64_t account_id, const std::string& chat_id, const std::string& text,
                               const std::optional<campaigns::CampaignAttachment>& attachment);

// The diagnostic message of a failed run; never the error text itself, which may hold what a stranger typed.
std::string_view failure_log_message(const std::string& error);

// Every failure is logged; nothing is returned. Runs of one rule, account and conversation never overlap.
void process_incoming(const RunnerContext& context, const IncomingAutoReply& message);

}  // namespace qp::auto_reply
