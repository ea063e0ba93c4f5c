/*
 * Follows messages that TDLib has taken but not yet sent, until each is confirmed, refused,
 * abandoned or given up. expect_send_outcome registers a pending message; its verdict from
 * note_send_outcome and its callback from follow_send_outcome may then come in either order. A
 * verdict that arrives before the registration is lost. The mutex of state.sends guards the map,
 * and each expectation's own mutex guards its fields; the two are not held together. Whoever
 * settles a send takes the follower out under the expectation's mutex and calls it after
 * unlocking, so it runs once.
 */
#include "telegram/send_outcomes.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "common/fault.hpp"
#include "telegram/inner.hpp"
#include "telegram/delivery.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

// Takes a null pointer, so results of member can be passed straight in; null, a missing "@type"
// and one that is not a string are all a mismatch.
bool has_type(const Json* value, std::string_view type) {
    const auto* name = value != nullptr ? member(*value, "@type") : nullptr;
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == type;
}

// A file without the field counts as 0 bytes uploaded, so the first positive report is progress.
std::int64_t uploaded_size(const Json& file) {
    const auto* size = at_pointer(file, "/remote/uploaded_size");
    return size != nullptr ? json_int64(*size).value_or(0) : 0;
}

// Every TDLib "file" object inside a message's content: the photo sizes, the video, the document...
void collect_files(const Json& value, std::unordered_map<std::int64_t, std::int64_t>& files) {
    if (value.is_object()) {
        // The search stops at a file object, and one without a readable id is left out.
        if (has_type(&value, "file")) {
            if (auto id = int_member(value, "id")) files[*id] = uploaded_size(value);
            return;
        }
        for (const auto& [key, child] : value.items()) collect_files(child, files);
    } else if (value.is_array()) {
        for (const auto& child : value) collect_files(child, files);
    }
}

}  // namespace

// Folds the three ids in one after the other. The shifts of the running seed make the order
// matter, so the same numbers in other fields usually hash differently.
std::size_t SendKeyHash::operator()(const SendKey& key) const noexcept {
    const std::hash<std::int64_t> hash;
    std::size_t seed = hash(key.account_id);
    for (auto part : {key.chat_id, key.message_id}) seed ^= hash(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

void expect_send_outcome(TelegramInner& state, std::int64_t account_id, const Json& answer) {
    // A forward answers all its copies at once, each pending on its own.
    if (has_type(&answer, "messages")) {
        const auto* messages = member(answer, "messages");
        if (messages != nullptr && messages->is_array()) {
            // Three forwarded copies become three expectations, each with its own verdict and time
            // limit.
            for (const auto& message : *messages) expect_send_outcome(state, account_id, message);
        }
        return;
    }
    // A message that is not pending has no verdict to come, so nothing is registered for it.
    if (!has_type(&answer, "message") || !has_type(member(answer, "sending_state"), "messageSendingStatePending")) {
        return;
    }
    const auto chat = int_member(answer, "chat_id");
    const auto id = int_member(answer, "id");
    if (!chat || !id) return;
    auto expectation = std::make_shared<SendExpectation>();
    // Filled before the expectation enters the map, while no other thread can see it, so its mutex
    // is not needed. These sizes are what later progress is measured against.
    if (const auto* content = member(answer, "content")) collect_files(*content, expectation->uploaded);
    std::lock_guard lock(state.sends.mutex);
    state.sends.map[SendKey{account_id, *chat, *id}] = std::move(expectation);
}

namespace {

using Follower = std::function<void(Result<Json>)>;

// The confirmed message, under the id the server gave it.
Result<Json> verdict(const Json& outcome) {
    const auto* type = member(outcome, "@type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "updateMessageSendSucceeded") {
        const auto* message = member(outcome, "message");
        return message != nullptr && message->is_object() ? *message : Json::object();
    }
    // The error may sit on the update itself or in the message's sending state. With neither, an
    // empty object still produces a failure.
    const Json* error = member(outcome, "error");
    if (error == nullptr || !error->is_object()) error = at_pointer(outcome, "/message/sending_state/error");
    return fail(tdlib_request_error(error != nullptr ? *error : Json::object()));
}

// Removes the expectation registered under key, unless another has taken its place meanwhile.
void forget(TelegramInner& state, const SendKey& key, const SendExpectation& expectation) {
    std::lock_guard lock(state.sends.mutex);
    const auto it = state.sends.map.find(key);
    // Compared by address, since the same key may by now lead to a newer expectation that must
    // stay.
    if (it != state.sends.map.end() && it->second.get() == &expectation) state.sends.map.erase(it);
}

// The follower of an expectation being settled now, its give-up disarmed. Called with its mutex held.
Follower take_follower(SendExpectation& expectation) {
    // Cancelling may come too late for a give-up that has already started. That one then finds no
    // follower and returns.
    if (expectation.timeout) expectation.timeout->cancel();
    return std::exchange(expectation.follower, nullptr);
}

// Copies the matching entries, so callers can lock an expectation and run its follower without
// holding the map's lock. The filter runs under that lock and must not take it again.
std::vector<std::pair<SendKey, std::shared_ptr<SendExpectation>>> expectations_of(
    TelegramInner& state, const std::function<bool(const SendKey&)>& wanted) {
    std::vector<std::pair<SendKey, std::shared_ptr<SendExpectation>>> found;
    std::lock_guard lock(state.sends.mutex);
    for (const auto& [key, expectation] : state.sends.map) {
        if (wanted(key)) found.emplace_back(key, expectation);
    }
    return found;
}

// Runs when the time limit passes. The round tells a current timer from a replaced one: if
// progress moved the expectation from round 1 to round 2, a late callback of round 1 does nothing.
void give_up(const std::weak_ptr<TelegramInner>& weak, const SendKey& key,
             const std::shared_ptr<SendExpectation>& expectation, std::uint64_t round) {
    Follower follower;
    {
        std::lock_guard lock(expectation->mutex);
        // A verdict, a release or a restart came first.
        if (expectation->round != round || !expectation->follower) return;
        follower = std::exchange(expectation->follower, nullptr);
    }
    // The runtime may be gone by now. Then there is nothing to forget or withdraw, but the
    // follower is still answered.
    if (auto state = weak.lock()) {
        forget(*state, key, *expectation);
        // Take the message back so that it cannot reach the recipient after it was reported as failed.
        auto withdraw = delete_message_request(key.chat_id, key.message_id);
        withdraw["@extra"] = {{"action", "cancel_unconfirmed_send"}};
        // A failed withdrawal is only logged; the follower gets the timeout either way.
        ignore_logged(send_from_service(*state, key.account_id, withdraw), "Withdrawing an unconfirmed message");
    }
    follower(fail(kRequestTimeout));
}

// (Re)starts the give-up of a followed expectation. Called with its mutex held.
void arm_give_up(TelegramInner& state, const SendKey& key, const std::shared_ptr<SendExpectation>& expectation) {
    if (expectation->timeout) expectation->timeout->cancel();
    const auto round = ++expectation->round;
    // The callback holds the expectation strongly and the runtime weakly, so a pending timer does
    // not keep the runtime alive.
    expectation->timeout = state.options.clock->schedule_after(
        state.options.send_outcome_timeout,
        [weak = state.weak_from_this(), key, expectation, round] { give_up(weak, key, expectation, round); });
}

void abandon_where(TelegramInner& state, const std::function<bool(const SendKey&)>& wanted) {
    for (const auto& [key, expectation] : expectations_of(state, wanted)) {
        Follower follower;
        {
            std::lock_guard lock(expectation->mutex);
            // Set on sends nobody follows yet too. Those stay in the map, so that a later
            // follow_send_outcome learns that the client is gone.
            expectation->client_released = true;
            follower = take_follower(*expectation);
        }
        if (!follower) continue;
        forget(state, key, *expectation);
        follower(fail(kNotConnectedText));
    }
}

}  // namespace

// Matches a verdict to its expectation by the old message id, because a sent message gets a new
// one. If message 10 is confirmed as 20, the key holds 10 and the follower receives the message
// with id 20.
Status note_send_outcome(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* message = member(update, "message");
    const auto* old_id = member(update, "old_message_id");
    const auto chat = message != nullptr ? int_member(*message, "chat_id") : std::nullopt;
    const auto id = old_id != nullptr ? json_int64(*old_id) : std::nullopt;
    if (!chat || !id) return ok();
    const SendKey key{account_id, *chat, *id};
    std::shared_ptr<SendExpectation> expectation;
    {
        std::lock_guard lock(state.sends.mutex);
        if (auto it = state.sends.map.find(key); it != state.sends.map.end()) expectation = it->second;
    }
    // A verdict nobody waits for any more (given up, or its client released) is dropped.
    if (!expectation) return ok();
    Follower follower;
    {
        std::lock_guard lock(expectation->mutex);
        // The first verdict stands; a repeated one changes nothing.
        if (expectation->outcome) return ok();
        expectation->outcome = update;
        follower = take_follower(*expectation);
    }
    // Not followed yet: the sender finds the verdict when it comes to follow.
    if (!follower) return ok();
    // Forgotten only when a follower was there to be answered; otherwise the entry must stay for
    // follow_send_outcome to find.
    forget(state, key, *expectation);
    follower(verdict(update));
    return ok();
}

// Restarts the time limit while an upload moves forward, so a large file is not given up just for
// taking long. Only growth counts: with 500 bytes noted, another report of 500 is ignored and one
// of 800 restarts the limit.
void note_upload_progress(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* file = member(update, "file");
    const auto id = file != nullptr ? int_member(*file, "id") : std::nullopt;
    if (!id) return;
    const auto size = uploaded_size(*file);
    for (const auto& [key, expectation] :
         expectations_of(state, [&](const SendKey& key) { return key.account_id == account_id; })) {
        std::lock_guard lock(expectation->mutex);
        auto it = expectation->uploaded.find(*id);
        if (it == expectation->uploaded.end() || size <= it->second) continue;
        it->second = size;
        // Without a follower no time limit is running, so the new size is noted and nothing is
        // started.
        if (expectation->follower) arm_give_up(state, key, expectation);
    }
}

void abandon_sends(TelegramInner& state, std::int64_t account_id) {
    abandon_where(state, [account_id](const SendKey& key) { return key.account_id == account_id; });
}

void abandon_all_sends(TelegramInner& state) {
    abandon_where(state, [](const SendKey&) { return true; });
}

// Answers at once if the verdict is already there or the client was released, and otherwise leaves
// the callback for whoever settles the send. A stored verdict wins over a release. The key must
// hold the pending message's temporary id.
void follow_send_outcome(TelegramInner& state, const SendKey& key, Follower done) {
    std::shared_ptr<SendExpectation> expectation;
    {
        std::lock_guard lock(state.sends.mutex);
        if (auto it = state.sends.map.find(key); it != state.sends.map.end()) expectation = it->second;
    }
    if (!expectation) return done(fail(kRequestFailedPrefix + std::string("the pending message could not be followed")));
    std::optional<Result<Json>> settled;
    {
        std::lock_guard lock(expectation->mutex);
        if (expectation->outcome) {
            settled = verdict(*expectation->outcome);
        } else if (expectation->client_released) {
            settled = fail(kNotConnectedText);
        } else {
            // Stored and armed under the same lock as the checks above, so a verdict cannot slip
            // in between and miss the follower.
            expectation->follower = std::move(done);
            arm_give_up(state, key, expectation);
        }
    }
    if (!settled) return;
    // Reached with the expectation's mutex released, so the callback may itself start or follow
    // another send.
    forget(state, key, *expectation);
    done(std::move(*settled));
}

}  // namespace qp::telegram
