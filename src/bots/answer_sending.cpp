/*
 * Turns calls that answer through a callback into calls that block until the answer is there, and
 * builds on them the sending of a message followed by its storing. The text form of the send only
 * builds its parameters and hands them to the general form.
 */
#include "bots/answer_sending.hpp"

#include <future>

namespace qp::bots {

ApiResult call_and_wait(const BotService& service, const std::string& token, const std::string& method,
                        const Json& parameters) {
    // A promise can only be moved, so the shared pointer is what makes the callback copyable.
    auto answered = std::make_shared<std::promise<ApiResult>>();
    auto result = answered->get_future();
    service.api(token, method, parameters, [answered](ApiResult answer) { answered->set_value(std::move(answer)); });
    // Nothing here bounds the wait: the callback must run during the call or on a thread other
    // than this blocked one.
    return result.get();
}

Result<ai::AiAssistantResponse> assist_and_wait(const ai::AiService& ai, ai::AiAssistantRequest request) {
    auto answered = std::make_shared<std::promise<Result<ai::AiAssistantResponse>>>();
    auto result = answered->get_future();
    ai.assistant(std::move(request),
                 [answered](Result<ai::AiAssistantResponse> answer) { answered->set_value(std::move(answer)); });
    return result.get();
}

Json text_parameters(const std::string& chat_id, const std::string& text, const KeyboardRows& rows,
                     bool keyboard_always) {
    // Members in ascending order of their names, as every request of the bots is written.
    Json parameters = {{"chat_id", chat_id}};
    if (keyboard_always || !rows.empty()) parameters["reply_markup"] = {{"inline_keyboard", telegram_keyboard(rows)}};
    parameters["text"] = text;
    return parameters;
}

Status send_and_store(const BotService& service, std::int64_t bot_id, const std::string& token,
                      const std::string& chat_id, const std::string& text, const KeyboardRows& rows,
                      const std::string& sent_by) {
    return send_and_store(service, bot_id, token, chat_id, "sendMessage", text_parameters(chat_id, text, rows), sent_by);
}

Status send_and_store(const BotService& service, std::int64_t bot_id, const std::string& token,
                      const std::string& chat_id, const std::string& method, const Json& parameters,
                      const std::string& sent_by) {
    auto sent = call_and_wait(service, token, method, parameters);
    // Only the code goes on to the caller; a flood wait's seconds are dropped here.
    if (!sent) return fail(sent.error().code);
    // The message is already out at this point, so an error from the store does not mean that it
    // was not sent.
    QP_CHECK(service.store_outgoing(bot_id, chat_id, *sent, sent_by));
    return ok();
}

}  // namespace qp::bots
