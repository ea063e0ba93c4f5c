/*
 * Finds stored answers and decides whether an agent may speak, reading the store through a
 * connection opened by each lookup. A typed text is reduced to a command word for an exact lookup,
 * or lower-cased and tried against the rules in order. A button press goes from its key to an
 * action and, for a flow, on to that flow's steps. Decoded actions and steps are kept in two
 * process-wide caches shared by all threads, while the rows themselves are read again each time.
 */
#include "common/unicode_text.hpp"
#include "bots/bot_answers.hpp"

#include <mutex>
#include <unordered_map>

#include "bots/slash_commands.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

constexpr std::int64_t kLimitWindowSeconds = 3600;

// The rule query of the matcher: the keyboard column is read as text and decoded only for the match.
constexpr const char* kMatchRules =
    "SELECT trigger_type,trigger_text,response,inline_keyboard_json FROM bot_auto_reply_rules "
    "WHERE bot_id=?1 AND enabled=1 ORDER BY updated_at DESC,id DESC";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size check must come first: with a suffix longer than the text the subtraction would
    // wrap around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What stored action texts decode to, by the text itself: a press reads its action, and a flow's steps,
// on every press, and decoding costs several times the store's own read. Keyed by the whole text, an
// entry can never be stale: a saved or deleted row reads as another text or none. Bounded; when full it
// starts over.
template <class Decoded>
class DecodedTexts {
public:
    template <class Decode>
    Decoded get(const std::string& text, Decode decode) {
        // Long texts are decoded on each call and not kept, so the keys hold at most 256 * 8 KiB =
        // 2 MiB of text.
        if (text.size() > kMaxTextBytes) return decode(text);
        {
            std::lock_guard lock(mutex_);
            if (const auto found = entries_.find(text); found != entries_.end()) return found->second;
        }
        // Decoding runs outside the lock so that other presses need not wait for it. Two threads
        // may then decode the same text at once; emplace keeps the first entry, and both results
        // come from the same text.
        auto decoded = decode(text);
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_.emplace(text, decoded);
        // Callers get a copy of their own, which they may move from without touching the entry.
        return decoded;
    }

private:
    static constexpr std::size_t kMaxEntries = 256;
    static constexpr std::size_t kMaxTextBytes = 8 * 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, Decoded> entries_;
};

std::optional<BotCallbackAction> decoded_action(const std::string& text) {
    // Never destroyed: a bot's worker may still press while the process ends.
    static auto* const decoded = new DecodedTexts<std::optional<BotCallbackAction>>();
    return decoded->get(text, [](const std::string& each) { return stored_action(each); });
}

// A flow's steps without nested flows: a flow's own "run_flow" steps are passed over, so no flow can
// recurse.
std::vector<BotCallbackAction> decoded_steps(const std::string& text) {
    // Kept apart from the action cache because the values differ in type, and never destroyed for
    // the same reason. The entries hold the steps after the filter, so it runs once per decode.
    static auto* const decoded = new DecodedTexts<std::vector<BotCallbackAction>>();
    return decoded->get(text, [](const std::string& each) {
        auto steps = stored_actions(each);
        std::erase_if(steps, [](const BotCallbackAction& step) { return step.action_type == "run_flow"; });
        return steps;
    });
}

std::string_view without_leading_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

std::string command_word(std::string_view text) {
    std::size_t start = 0;
    // Advancing by whole characters lets white space of several bytes be skipped and recognized
    // too.
    while (start < text.size()) {
        const auto character = decode_utf8(text, start);
        if (!is_unicode_white_space(character.code_point)) break;
        start += character.length;
    }
    std::size_t end = start;
    while (end < text.size()) {
        const auto character = decode_utf8(text, end);
        if (is_unicode_white_space(character.code_point)) break;
        end += character.length;
    }
    auto word = without_leading_slashes(text.substr(start, end - start));
    // For "/start@quill_bot 42" the word is "/start@quill_bot", then "start@quill_bot", and here
    // "start". Without an "@" find gives npos and substr keeps the whole word.
    return std::string(word.substr(0, word.find('@')));
}


bool trigger_matches(std::string_view trigger_type, std::string_view trigger, std::string_view text) {
    if (trigger_type == "exact") return text == trigger;
    // An empty trigger is found in every text, here and in the two comparisons below.
    if (trigger_type == "contains") return text.find(trigger) != std::string_view::npos;
    if (trigger_type == "starts_with") return starts_with(text, trigger);
    if (trigger_type == "ends_with") return ends_with(text, trigger);
    if (trigger_type == "command") {
        // This is a prefix test, so the trigger "/help" matches "/help me" and also "/helper". The
        // text loses just one slash, so "//help" does not match.
        return starts_with(text, "/") && starts_with(text.substr(1), without_leading_slashes(trigger));
    }
    // "default" matches any text, and an unknown type matches none. The rules' order alone
    // decides, so a "default" rule hides those that come after it.
    return trigger_type == "default";
}

Result<std::optional<AnswerCandidate>> command_reply(const db::Database& database, std::int64_t bot_id,
                                                     std::string_view text) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT responses_json FROM bot_commands WHERE bot_id=?1 AND command=?2 AND enabled=1"));
    statement.bind(1, bot_id).bind(2, command_word(text));
    if (!QP_TRY(statement.step())) return std::optional<AnswerCandidate>();
    const auto responses = Json::parse(statement.text(0), nullptr, false);
    // Unreadable JSON counts as no command, which leaves the caller free to use a matching rule.
    if (responses.is_discarded()) return std::optional<AnswerCandidate>();
    BotCommand command;
    decode_responses(responses, command);
    return std::optional<AnswerCandidate>(AnswerCandidate{std::move(command.response), std::move(command.buttons)});
}

Result<std::optional<AnswerCandidate>> match_rule(const db::Database& database, std::int64_t bot_id,
                                                  std::string_view text) {
    const auto lowered = unicode_lower_case(text);
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(kMatchRules));
    statement.bind(1, bot_id);
    while (QP_TRY(statement.step())) {
        if (!trigger_matches(statement.text(0), unicode_lower_case(statement.text(1)), lowered)) continue;
        // Lower case serves the comparison only; the response goes out as stored.
        return std::optional<AnswerCandidate>(AnswerCandidate{statement.text(2), stored_rows(statement.text(3))});
    }
    return std::optional<AnswerCandidate>();
}

Result<bool> agent_may_answer(const db::Database& database, const ai::AiAgent& agent, std::int64_t bot_id,
                              const std::string& chat_id, std::chrono::system_clock::time_point now) {
    if (!agent.enabled) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto connection = QP_TRY(database.connect());
    // Yields the time of the newest AI answer in this chat and the number of those inside the
    // window. With now at 10000 the window starts after 6400: an answer from 6401 counts, one from
    // 6400 no longer does.
    auto statement = QP_TRY(connection.prepare(
        "SELECT max(CAST(strftime('%s',created_at) AS INTEGER)),"
        "coalesce(sum(CAST(strftime('%s',created_at) AS INTEGER)>?3-?4),0) FROM bot_messages "
        "WHERE bot_id=?1 AND chat_id=?2 AND is_outgoing=1 AND sent_by IN ('ai','ai_button')"));
    statement.bind(1, bot_id).bind(2, chat_id).bind(3, static_cast<std::int64_t>(seconds)).bind(4, kLimitWindowSeconds);
    // The aggregates give one row even when nothing matches. The maximum is then NULL, and a first
    // answer is allowed without a look at either limit.
    if (!QP_TRY(statement.step()) || statement.is_null(0)) return true;
    // With a cooldown of 30, an answer 20 seconds ago refuses and one exactly 30 seconds ago does
    // not.
    if (seconds - statement.int64(0) < agent.cooldown_seconds) return false;
    // With a maximum of 5, four answers in the window allow a fifth, and five refuse the next.
    return statement.int64(1) < agent.max_consecutive_replies;
}

Result<std::optional<std::vector<BotCallbackAction>>> pressed_actions(const db::Database& database,
                                                                    std::int64_t bot_id, const std::string& key) {
    using Steps = std::optional<std::vector<BotCallbackAction>>;
    auto connection = QP_TRY(database.connect());
    std::optional<BotCallbackAction> action;
    {
        auto statement = QP_TRY(
            connection.prepare("SELECT action_json FROM bot_callback_actions WHERE bot_id=?1 AND callback_key=?2"));
        statement.bind(1, bot_id).bind(2, key);
        // An unknown key is an empty result, not an error; a key whose action or flow cannot be
        // used is an error.
        if (!QP_TRY(statement.step())) return Steps();
        action = decoded_action(statement.text(0));
    }
    if (!action) return fail("BOT_CALLBACK_ACTION_INVALID");
    // A single action becomes a list of one, so the caller runs both kinds of press in the same
    // way.
    if (action->action_type != "run_flow") return Steps(std::vector<BotCallbackAction>{std::move(*action)});
    if (!action->flow_id) return fail("BOT_CALLBACK_FLOW_INVALID");
    // Matching the bot as well as the id keeps a button from running another bot's flow.
    auto statement = QP_TRY(connection.prepare("SELECT steps_json FROM bot_callback_flows WHERE id=?1 AND bot_id=?2"));
    statement.bind(1, *action->flow_id).bind(2, bot_id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return Steps(decoded_steps(statement.text(0)));
}

Result<std::pair<bool, bool>> conversation_flags(const db::Database& database, std::int64_t bot_id,
                                                 const std::string& chat_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(
        connection.prepare("SELECT ai_paused,needs_human FROM bot_conversations WHERE bot_id=?1 AND chat_id=?2"));
    statement.bind(1, bot_id).bind(2, chat_id);
    if (!QP_TRY(statement.step())) return std::pair{false, false};
    return std::pair{statement.boolean(0), statement.boolean(1)};
}

}  // namespace qp::bots
