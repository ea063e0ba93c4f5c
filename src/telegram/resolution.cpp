// Turning a person named by the operator into something Telegram can address: one public username
// classified for the username tools, and the chat id of a campaign recipient.
#include "telegram/delivery.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"
#include "username_validation/username_rules.hpp"

namespace qp::telegram {

namespace {

using username_validation::UsernameResolution;

// Looks for the markers anywhere in the text, since a failed request arrives as one error string
// that may carry more than the bare code.
bool mentions_missing_name(const std::string& error) {
    for (const char* marker : {"USERNAME_NOT_OCCUPIED", "USERNAME_INVALID", "CHAT_NOT_FOUND"}) {
        if (error.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Builds the TDLib request that yields the recipient's chat. A username is searched for, with its
// leading '@' signs taken off, so "@@alice" is sent as "alice"; a user id must parse as a number
// and opens the private chat directly. Other recipient types fail before anything is sent.
Result<Json> campaign_chat_request(const std::string& recipient_type, const std::string& value) {
    if (recipient_type == "username") {
        std::string_view name(value);
        while (!name.empty() && name.front() == '@') name.remove_prefix(1);
        return Json{{"@type", "searchPublicChat"}, {"username", std::string(name)}};
    }
    if (recipient_type == "user_id") {
        const auto user_id = parse_decimal_id(value);
        if (!user_id) return fail("CAMPAIGN_RECIPIENT_USER_ID_INVALID");
        return Json{{"@type", "createPrivateChat"}, {"user_id", *user_id}, {"force", false}};
    }
    return fail("CAMPAIGN_RECIPIENT_UNSUPPORTED");
}

// Returns the id as decimal text. A chat without a readable id is a failure, so no made-up id such
// as 0 reaches the caller.
Result<std::string> campaign_chat_id(const Json& chat) {
    const auto* id = member(chat, "id");
    const auto chat_id = id != nullptr ? json_int64(*id) : std::nullopt;
    if (!chat_id) return fail("CAMPAIGN_CHAT_ID_UNAVAILABLE");
    return std::to_string(*chat_id);
}

}  // namespace

// Most outcomes, a failed lookup included, come back as a successful Result whose status and
// detail code describe them. The Result itself fails only when the account cannot be read.
Result<UsernameResolution> TelegramService::resolve_username(std::int64_t account_id,
                                                             const std::string& username) const {
    UsernameResolution resolution{username_validation::normalize_username(username), "", ""};
    // Fills in the shared resolution and returns a copy, so each answer carries the normalized
    // username.
    auto answer_with = [&](const char* status, const char* detail) {
        resolution.status = status;
        resolution.detail_code = detail;
        return resolution;
    };
    // Tested before the account is read, so a malformed name costs neither a database read nor a
    // Telegram request.
    if (!username_validation::is_valid_username(resolution.username)) return answer_with("invalid", "invalid_format");

    const auto account = QP_TRY(AccountStore(ready().database).find(account_id));
    // Goes by the stored state, so an account that is signed out or offline is answered at once
    // instead of waiting on a request.
    if (account.authorization_state != "ready" || account.connection_state != "connected") {
        return answer_with("error", "account_unavailable");
    }
    auto chat = request(account_id, Json{{"@type", "searchPublicChat"}, {"username", resolution.username}});
    if (!chat) {
        // A missing name is a finding about the username. Any other failure says nothing about it
        // and is reported as "error".
        if (mentions_missing_name(chat.error())) return answer_with("unable_to_resolve", "not_found");
        return answer_with("error", "lookup_failed");
    }
    const auto* type = at_pointer(*chat, "/type/@type");
    // Public names also belong to groups and channels; those have another chat type and end as
    // "not_a_user" below.
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "chatTypePrivate") {
        return answer_with("resolvable", "telegram_user_found");
    }
    return answer_with("unable_to_resolve", "not_a_user");
}

// Starts the lookup and waits for it in the same expression, so the caller blocks until the answer
// or a failure.
Result<std::string> TelegramService::resolve_campaign_chat(std::int64_t account_id, const std::string& recipient_type,
                                                          const std::string& value) const {
    return start_campaign_chat_lookup(account_id, recipient_type, value)();
}

// Sends the request now and returns a function that waits for the answer, so a caller can start
// several lookups before waiting for the first.
RecipientResolver::ChatLookup TelegramService::start_campaign_chat_lookup(std::int64_t account_id,
                                                                         const std::string& recipient_type,
                                                                         const std::string& value) const {
    auto request = campaign_chat_request(recipient_type, value);
    // A recipient that gives no request still yields a lookup; it reports the error when called,
    // so callers handle failures in one place.
    if (!request) return [error = request.error()]() -> Result<std::string> { return fail(error); };
    auto& state = ready();
    // The lambda refers to locals and moves the request out, so it must run once and before this
    // function returns.
    auto answer = start_waiting(
        [&](Completion done) { start_request(state, account_id, std::move(*request), false, std::move(done)); });
    return [answer = std::move(answer)]() -> Result<std::string> { return campaign_chat_id(QP_TRY(answer())); };
}

}  // namespace qp::telegram
