/*
 * Sends an operator's text with optional buttons: checks it, registers the button actions, calls
 * the Bot API, then stores the sent message. Each path reports through done, and early failures do
 * so before send_text returns.
 */
#include <utility>

#include "bots/answer_sending.hpp"
#include "bots/bot_inner.hpp"
#include "common/utf8.hpp"
#include "update/update_runtime.hpp"

namespace qp::bots {

namespace {

// Compared with size(), so it counts UTF-8 bytes: 2048 two-byte letters fill it.
constexpr std::size_t kMaxTextBytes = 4096;

}  // namespace

void BotService::send_text(std::int64_t bot_id, const std::string& chat_id, const std::string& text, KeyboardRows rows,
                           std::function<void(Result<BotMessage>)> done) const {
    if (inner_->update.required()) return done(fail(update::kUpdateRequiredText));
    if (trim_white_space(text).empty() || text.size() > kMaxTextBytes) return done(fail("BOT_MESSAGE_INVALID"));
    // Keys must not be guessable, whatever source the service was given for other draws.
    if (auto registered = register_button_actions(inner_->database, *Random::system(), bot_id, rows); !registered) {
        return done(fail(std::move(registered).error()));
    }
    auto token = bot_token(bot_id);
    if (!token) return done(fail(std::move(token).error()));
    // The callback keeps this copy instead of this, so it does not depend on the calling
    // BotService object.
    const auto inner = inner_;
    // Needs rows after registration, which wrote the callback keys into them.
    api(*token, "sendMessage", text_parameters(chat_id, text, rows),
        [inner, bot_id, chat_id, done = std::move(done)](ApiResult sent) {
            if (!sent) return done(fail(std::move(sent).error().code));
            done(BotService(inner).store_outgoing(bot_id, chat_id, *sent, "user"));
        });
}

}  // namespace qp::bots
