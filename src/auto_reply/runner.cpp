/*
 * Takes one incoming message through to at most one rule's answer. The message text is folded, the
 * account's enabled rules are filtered by trigger, and the first one whose scope admits the chat
 * is chosen. Its work goes to a serializer shared by the whole process, keyed by rule, account and
 * chat, so the steps from the duplicate check to the activity row do not interleave with another
 * run of that key. Those steps are the duplicate check, cooldown, business hours, send, cooldown
 * update and record.
 */
#include "auto_reply/runner.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "common/fault.hpp"
#include "common/unicode_text.hpp"
#include "common/utf8.hpp"
#include "telegram/td_values.hpp"

namespace qp::auto_reply {

namespace {

using Key = std::tuple<std::int64_t, std::int64_t, std::string>;

// Runs jobs of one key one after another. A job whose key is busy is queued here and run by the thread
// that holds the key once it is done, so a waiting message never holds a thread of its own.
class KeyedSerializer {
public:
    // The first caller for a key inserts an empty queue and becomes its holder; later callers
    // append and return at once. If A is running when B and C arrive, A's thread runs B and then C
    // before its own call returns, so a caller cannot assume its job has finished, or that it ran
    // on its own thread.
    void run(const Key& key, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            auto [it, inserted] = waiting_.try_emplace(key);
            if (!inserted) {
                it->second.push_back(std::move(job));
                return;
            }
        }
        for (;;) {
            try {
                // Runs without the mutex, so other keys proceed and messages for this key can
                // still queue up during a slow send.
                job();
            } catch (...) {
                // A fault in one message must not strand the messages queued behind it.
                report_current_exception("An automatic reply job");
            }
            // The empty check and the erase share one lock. Were it released between them, a job
            // appended in the gap would be dropped with the queue.
            std::lock_guard lock(mutex_);
            auto it = waiting_.find(key);
            if (it->second.empty()) {
                waiting_.erase(it);
                return;
            }
            job = std::move(it->second.front());
            it->second.pop_front();
        }
    }

private:
    std::mutex mutex_;
    // A key's presence means it is busy, even with an empty queue; the running job is not in the
    // queue. Guarded by mutex_.
    std::map<Key, std::deque<std::function<void()>>> waiting_;
};

KeyedSerializer& serializer() {
    static KeyedSerializer instance;
    return instance;
}

bool has(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A send that timed out waiting for Telegram's verdict may have reached the customer all the same; every
// other refusal came before anything reached Telegram.
bool may_have_reached(const std::string& error) { return error.contains(telegram::kRequestTimeout); }

// Writes a fixed phrase chosen from the error. The logger's own result is dropped, so a failed
// write does not change the course of the run.
void log_failure(const RunnerContext& context, const std::string& error) {
    (void)context.logger.write("ERROR", "auto_reply_failed", failure_log_message(error));
}

// Steps from the duplicate check on, for the one rule chosen.
void answer_with_rule(const RunnerContext& context, const AutoReplyRule& rule, const IncomingAutoReply& message,
                      const std::string& chat_title) {
    const auto& database = context.database;
    const auto record = [&](const char* outcome, const char* detail, const std::optional<std::string>& sent) {
        return record_activity(database, context.events, rule, message, chat_title, outcome, detail, sent);
    };
    const auto log_if_failed = [&](const Status& status) {
        if (!status) log_failure(context, status.error());
    };

    // Comes before the cooldown check, so a message already handled leaves no extra "cooldown"
    // row.
    const auto handled = activity_exists(database, rule.id, message.account_id, message.message_id);
    if (!handled) return log_failure(context, handled.error());
    if (*handled) return;

    const auto cooling = cooldown_active(database, rule, message.account_id, message.chat_id);
    if (!cooling) return log_failure(context, cooling.error());
    if (*cooling) return log_if_failed(record("cooldown", "COOLDOWN_ACTIVE", std::nullopt));

    const auto& clock = context.clock ? *context.clock : *Clock::real();
    std::string text;
    std::optional<campaigns::CampaignAttachment> attachment;
    const char* outcome = "replied";
    // The attachment goes with the normal reply alone; an away message is sent as text only. A
    // blank away message counts as none and the run is recorded as ignored.
    if (business_hours_active(rule.business_hours, clock.system_now())) {
        text = rule.reply_message;
        attachment = rule.attachment;
    } else if (rule.business_hours.outside_action == "away" && !trim_white_space(rule.away_message).empty()) {
        text = rule.away_message;
        outcome = "away_replied";
    } else {
        return log_if_failed(record("ignored", "OUTSIDE_BUSINESS_HOURS", std::nullopt));
    }

    const auto sent = send_reply(*context.sender, database.path().parent_path(), message.account_id,
                                 message.chat_id, text, attachment);
    if (!sent) {
        // The cooldown keeps a reply that may be out from being sent again; the outcome still says failed.
        if (may_have_reached(sent.error())) {
            if (auto status = update_cooldown(database, rule.id, message.account_id, message.chat_id); !status) {
                log_failure(context, status.error());
            }
        }
        // Kept in a named local because record receives a bare pointer into it.
        const auto detail = safe_error(sent.error());
        const auto recorded = record("failed", detail.c_str(), std::nullopt);
        // Only one error is logged: the send's, or the recording's if the row could not be
        // written.
        return log_failure(context, recorded ? sent.error() : recorded.error());
    }
    if (auto status = update_cooldown(database, rule.id, message.account_id, message.chat_id); !status) {
        return log_failure(context, status.error());
    }
    log_if_failed(record(outcome, "", *sent));
}

}  // namespace

std::string match_key(std::string_view text) {
    return unicode_lower_case(trim_white_space(text));
}

// Both keys must already have gone through match_key. With trigger key "price", the message key
// "price list" satisfies "contains" and "starts_with" but not "exact" or "ends_with". An unknown
// type matches nothing.
bool trigger_matches(std::string_view trigger_type, std::string_view trigger_key, std::string_view message_key) {
    if (trigger_type == "exact") return message_key == trigger_key;
    if (trigger_type == "contains") return message_key.find(trigger_key) != std::string_view::npos;
    if (trigger_type == "starts_with") return message_key.starts_with(trigger_key);
    if (trigger_type == "ends_with") return message_key.ends_with(trigger_key);
    return false;
}

// "all_allowed" admits a chat whatever its kind. Otherwise a group needs both the
// "selected_groups" scope and its own id in the list, and a kind other than group or private is
// refused.
bool scope_admits(const AutoReplyRule& rule, std::string_view chat_kind, std::string_view chat_id) {
    if (has(rule.chat_types, "all_allowed")) return true;
    if (chat_kind == "group" && has(rule.chat_types, "selected_groups") && has(rule.selected_group_ids, chat_id)) {
        return true;
    }
    return chat_kind == "private" && has(rule.chat_types, "private");
}

bool business_hours_active(const BusinessHours& hours, SystemTime now) {
    using namespace std::chrono;
    if (!hours.enabled) return true;
    const auto start = parse_time(hours.start_time);
    const auto end = parse_time(hours.end_time);
    // A time that cannot be parsed counts as outside business hours.
    if (!start || !end) return false;

    const auto whole = floor<seconds>(now);
    const std::time_t seconds_since_epoch = static_cast<std::time_t>(whole.time_since_epoch().count());
    std::tm local{};
    // localtime_r is not required to reread the time zone settings itself, so tzset is called
    // first.
    tzset();
    if (localtime_r(&seconds_since_epoch, &local) == nullptr) return false;
    const auto of_day = std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                        std::chrono::seconds(local.tm_sec);
    // Adds back the fraction of a second that floor removed. With an end of 18:00, exactly
    // 18:00:00 is still open but 18:00:00.5 is closed.
    const auto t = duration_cast<nanoseconds>(of_day) + duration_cast<nanoseconds>(now - whole);
    const auto bound = [](const TimeOfDay& time) {
        return duration_cast<nanoseconds>(std::chrono::hours(time.hour) + std::chrono::minutes(time.minute));
    };
    const auto opens = bound(*start);
    const auto closes = bound(*end);
    // tm_wday counts Sunday as 0, while the day list is searched with Monday as 1 and Sunday as 7.
    const int day = local.tm_wday == 0 ? 7 : local.tm_wday;
    const auto listed = [&](int d) {
        return std::find(hours.days.begin(), hours.days.end(), static_cast<std::uint8_t>(d)) != hours.days.end();
    };
    if (opens <= closes) return listed(day) && opens <= t && t <= closes;
    // From here the window crosses midnight. For 22:00 to 06:00 with only day 5 listed, Friday
    // 23:00 is open by its own day.
    if (t >= opens) return listed(day);
    // The early hours belong to the day the window opened: Saturday 02:00 looks up day 5 and is
    // open, and Monday looks back to 7.
    if (t <= closes) return listed(day == 1 ? 7 : day - 1);
    return false;
}

Result<std::string> send_reply(const telegram::MessageSender& sender, const std::filesystem::path& data_directory,
                               std::int64_t account_id, const std::string& chat_id, const std::string& text,
                               const std::optional<campaigns::CampaignAttachment>& attachment) {
    std::optional<std::filesystem::path> file;
    // Resolved before the text goes out, because a refusal here returns from the function with
    // nothing sent.
    if (attachment) file = QP_TRY(checked_attachment_path(attachment->path, data_directory));
    std::string sent;
    // A failed text also returns here, so the attachment does not follow it.
    if (!trim_white_space(text).empty()) sent = QP_TRY(sender.send_campaign_text(account_id, chat_id, text));
    if (attachment) {
        sent = QP_TRY(sender.send_campaign_attachment(account_id, chat_id, file->string(), attachment->caption,
                                                      attachment->media_type));
    }
    return sent;
}

// Looks for codes anywhere in the error, and the rate limit wins if several are present.
std::string_view failure_log_message(const std::string& error) {
    if (error.contains("RATE_LIMITED")) return "Telegram rate limit";
    if (error.contains("NOT_CONNECTED") || error.contains("NOT_READY")) return "Telegram connection unavailable";
    return "Automatic reply processing failed";
}

void process_incoming(const RunnerContext& context, const IncomingAutoReply& message) {
    const auto message_key = match_key(message.text);
    const auto rules = enabled_rules_for_runner(context.database, message.account_id,
                                                [&](std::string_view type, std::string_view trigger) {
                                                    return trigger_matches(type, match_key(trigger), message_key);
                                                });
    if (!rules) return log_failure(context, rules.error());
    std::vector<const AutoReplyRule*> matching;
    for (const auto& rule : *rules) matching.push_back(&rule);
    // Leaves before the chat lookup, so a message that matches no trigger does not cost one.
    if (matching.empty()) return;

    const auto chat = context.chats->auto_reply_chat_context(message.account_id, message.chat_id);
    if (!chat) return log_failure(context, chat.error());
    // The first admitted rule in the query's order is final; if it turns out to be cooling down,
    // no later rule is tried.
    const auto chosen = std::find_if(matching.begin(), matching.end(), [&](const AutoReplyRule* rule) {
        return scope_admits(*rule, chat->kind, message.chat_id);
    });
    if (chosen == matching.end()) return;

    // The job owns copies because it may run on another thread after this call has returned and
    // the rules are gone. A queued job therefore answers with the rule and chat title as read when
    // its message arrived.
    serializer().run(Key{(*chosen)->id, message.account_id, message.chat_id},
                     [context, rule = **chosen, message, title = chat->title] {
                         answer_with_rule(context, rule, message, title);
                     });
}

}  // namespace qp::auto_reply
