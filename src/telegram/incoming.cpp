/*
 * Turns a new Telegram message into queued work: automatic replies and a notification. The two
 * queue functions inspect the update's JSON and the in-memory registries, then post jobs that own
 * copies of what they need. Replies go to the account's lane in state.automation and notices to
 * state.notices, where the slow steps run: chat lookups, settings reads and the handlers
 * themselves. Each job passes through counted, so g_running_tasks covers its wait as well as its
 * run.
 */
#include "telegram/incoming.hpp"

#include <atomic>
#include <limits>

#include "common/utf8.hpp"
#include "notifications/catalog.hpp"
#include "notifications/notifications.hpp"
#include "settings/store.hpp"
#include "telegram/delivery.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

constexpr std::size_t kChatTitleCharacters = 160;

std::atomic<int> g_running_tasks{0};

// Counts a hand-off from the moment it is queued until its job has run or been dropped.
struct TaskCount {
    TaskCount() { ++g_running_tasks; }
    ~TaskCount() { --g_running_tasks; }
    // A copy would skip the increment but still run the decrement, and the total would drift below
    // the real number of tasks.
    TaskCount(const TaskCount&) = delete;
    TaskCount& operator=(const TaskCount&) = delete;
};

// std::function needs a copyable callable and TaskCount is not one, so the count sits behind a
// shared_ptr. Copies of the wrapper share a single count, which falls when the last copy is
// destroyed, whether or not the job ran.
template <class Job>
std::function<void()> counted(Job job) {
    return [count = std::make_shared<TaskCount>(), job = std::move(job)]() mutable { job(); };
}

// Own accounts are recognised by the sender's user id, looked up in its decimal text form because
// own_users stores strings. A message sent in the name of a chat, or without a readable sender,
// counts as foreign.
bool from_own_account(TelegramInner& state, const Json& message) {
    const auto* sender = member(message, "sender_id");
    if (sender == nullptr) return false;
    const auto* type = member(*sender, "@type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "messageSenderUser") {
        return false;
    }
    const auto user = int_member(*sender, "user_id");
    if (!user) return false;
    std::lock_guard lock(state.own_users.mutex);
    return state.own_users.map.contains(std::to_string(*user));
}

// A missing or non-boolean flag reads as incoming.
bool is_outgoing(const Json& message) {
    const auto* outgoing = member(message, "is_outgoing");
    return outgoing != nullptr && outgoing->is_boolean() && outgoing->get<bool>();
}

void show_notification(const std::shared_ptr<TelegramInner>& state, std::int64_t account_id, const Json& message,
                       std::int64_t chat_id) {
    // Every failure here ends the task quietly: a missed notice is not worth a log line.
    const auto account = AccountStore(state->database).find(account_id);
    if (!account) return;
    const auto service = TelegramService::from_state(state);
    // This blocks until the receiver thread delivers TDLib's answer, so it has to run on a notice
    // thread: on the receiver it would hold up the very answer it waits for.
    const auto chat = service.request(account_id, Json{{"@type", "getChat"}, {"chat_id", chat_id}});
    if (!chat) return;
    if (const auto* mute = at_pointer(*chat, "/notification_settings/mute_for")) {
        if (const auto seconds = json_int64(*mute); seconds && *seconds > 0) return;
    }
    const auto* title_value = member(*chat, "title");
    const std::string title = title_value != nullptr && title_value->is_string() ? title_value->get<std::string>()
                                                                                  : std::string("Telegram");
    std::string preview;
    // The preview has three outcomes: a generic translated line when previews are switched off,
    // the callback's text when they are on, and an empty string when the settings cannot be loaded
    // or no callback is set.
    if (const auto settings = settings::Store(state->database).load()) {
        if (!settings->message_preview_notifications) {
            preview = notifications::translate(state->database, "notifications.newMessagePrivate", {});
        } else if (state->options.message_preview) {
            preview = state->options.message_preview(message);
        }
    }
    if (state->shell == nullptr) return;
    notifications::show_chat(*state->shell, state->database, account_id, account->local_label,
                             std::to_string(chat_id), title, preview, state->options.clock);
}

}  // namespace

int running_incoming_tasks() { return g_running_tasks.load(); }

std::string incoming_message_text(const Json& message) {
    const Json* value = at_pointer(message, "/content/text/text");
    if (value == nullptr) value = at_pointer(message, "/content/caption/text");
    return value != nullptr && value->is_string() ? trim(value->get_ref<const std::string&>()) : std::string();
}

// Messages that need no reply return ok, while malformed ones return an error. The order of the
// checks matters: an outgoing, textless or backlog message is skipped before its ids are read, so
// missing ids are reported only for a message that would otherwise be considered for an answer.
Status queue_auto_reply(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* message = member(update, "message");
    if (message == nullptr) return fail(kAutoReplyMessageInvalid);
    if (is_outgoing(*message)) return ok();
    auto text = incoming_message_text(*message);
    if (text.empty()) return ok();

    // The backlog TDLib delivers after a start or reconnect is older than the connection: no answers.
    auto threshold = int_member(*message, "date").value_or(0);
    threshold = threshold > std::numeric_limits<std::int64_t>::max() - 5 ? std::numeric_limits<std::int64_t>::max()
                                                                         : threshold + 5;
    std::optional<std::int64_t> connected_since;
    {
        std::lock_guard lock(state.connected_since.mutex);
        if (auto it = state.connected_since.map.find(account_id); it != state.connected_since.map.end()) {
            connected_since = it->second;
        }
    }
    // An account without a recorded connection time gets no automatic replies at all.
    if (!connected_since || threshold < *connected_since) return ok();

    const auto chat_id = int_member(*message, "chat_id");
    if (!chat_id) return fail(kAutoReplyChatInvalid);
    const auto message_id = int_member(*message, "id");
    if (!message_id) return fail(kAutoReplyMessageInvalid);

    // Two of the operator's own accounts would otherwise answer each other without end.
    if (from_own_account(state, *message)) return ok();

    // The handle shares ownership of the state, so each queued job keeps it alive until the job is
    // destroyed.
    const auto service = TelegramService::from_state(state.shared_from_this());
    const IncomingText incoming{account_id, std::to_string(*chat_id), std::to_string(*message_id), std::move(text)};
    // Each handler gets a job with its own copy of the text. A refused job is logged and the loop
    // goes on, so the remaining handlers still get their chance and the result stays ok.
    for (const auto& handler : state.options.incoming_handlers) {
        if (!handler) continue;
        // Each account's replies wait on its own lane: an account whose sends stall delays no other.
        if (!state.automation.post(account_id,
                                   counted([service, handler, incoming] { handler->handle(service, incoming); }))) {
            (void)state.logger.write("WARN", "incoming_handoff_dropped",
                                     "An incoming message was not handed to an automatic responder: too many are waiting");
        }
    }
    return ok();
}

// The message is copied into the job because the update may be gone by the time a notice thread
// picks it up. Muting is not checked here, since that takes a request to TDLib.
void queue_chat_notification(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* message = member(update, "message");
    if (message == nullptr || is_outgoing(*message)) return;
    const auto chat_id = int_member(*message, "chat_id").value_or(0);
    // A notice that finds the queue full is dropped: a burst is better shown by the chat list than by
    // hundreds of late pop-ups.
    (void)state.notices.post(counted([state = state.shared_from_this(), account_id, message = *message, chat_id] {
        show_notification(state, account_id, message, chat_id);
    }));
}

// The job joins the same lane as the account's incoming replies and is counted like them; false
// means it was not accepted.
bool TelegramService::post_automation(std::int64_t account_id, std::function<void()> job) const {
    return state_of(*this)->automation.post(account_id, counted(std::move(job)));
}

Result<ChatContext> TelegramService::auto_reply_chat_context(std::int64_t account_id,
                                                             const std::string& chat_id) const {
    const auto id = parse_decimal_id(chat_id);
    if (!id) return fail(kAutoReplyChatInvalid);
    const auto chat = QP_TRY(this->chat(account_id, *id));
    const auto* type = at_pointer(chat, "/type/@type");
    const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    ChatContext context;
    // Secret chats count as private. TDLib also describes channels as supergroups, so a channel
    // comes out as "group".
    if (kind == "chatTypePrivate" || kind == "chatTypeSecret") {
        context.kind = "private";
    } else if (kind == "chatTypeBasicGroup" || kind == "chatTypeSupergroup") {
        context.kind = "group";
    } else {
        return fail(kAutoReplyChatUnsupported);
    }
    const auto* title = member(chat, "title");
    if (title != nullptr && title->is_string()) context.title = first_characters(title->get<std::string>(), kChatTitleCharacters);
    return context;
}

}  // namespace qp::telegram
