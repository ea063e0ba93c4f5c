/*
 * Turns page requests for the assistant, the pending replies and the stored history into calls on
 * the AI service and the database. Arguments are read first, so a bad one is answered before any
 * of these calls is made. The two deferred commands keep their Answer and call it from a
 * completion callback, while the others return their result directly. Commands with nothing to
 * report answer JSON null.
 */
#include "commands/ai_assistant_commands.hpp"

#include <memory>

#include "ai/reply_records.hpp"
#include "chats/operations.hpp"
#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr const char* kRequestName = "struct AiAssistantRequest";

// Stops at the first turn that fails to decode, so a partly read context is never returned. An
// empty array gives an empty context, but null is refused as a type mismatch.
Result<std::vector<ai::AiContextMessage>> decode_context(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<ai::AiContextMessage> context;
    context.reserve(value.size());
    for (const auto& turn : value) {
        context.push_back(QP_TRY(Record(turn, "struct AiContextMessage").decode<ai::AiContextMessage>()));
    }
    return context;
}

}  // namespace

// Fields are read in this order and the first failure is returned, so an empty object reports
// "missing field `action`" and nothing about `input`. The error is the bare detail; the caller
// adds the argument and command names.
Result<ai::AiAssistantRequest> decode_assistant_request(const Json& value) {
    const Record record(value, kRequestName);
    // Without this check an array or a string would be reported as a missing `action`, because the
    // field lookup finds nothing in a value that is not an object.
    QP_CHECK(record.expect_object());
    ai::AiAssistantRequest request;
    request.action = QP_TRY(record.text("action"));
    request.input = QP_TRY(record.text("input"));
    request.context = QP_TRY(decode_context(QP_TRY(record.any("context"))));
    request.custom_instruction = QP_TRY(record.opt_text("customInstruction"));
    request.account_id = QP_TRY(record.opt_i64("accountId"));
    request.chat_id = QP_TRY(record.opt_text("chatId"));
    request.target_language = QP_TRY(record.opt_text("targetLanguage"));
    request.provider = QP_TRY(record.opt_text("provider"));
    request.model = QP_TRY(record.opt_text("model"));
    return request;
}

void register_ai_assistant_commands(Dispatcher& dispatcher) {
    // A call still waiting when the application stops is answered as a failed request.
    dispatcher.add_deferred(
        "run_ai_assistant", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto value = args.any("request");
            if (!value) return answer(fail(std::move(value).error()));
            auto request = decode_assistant_request(*value);
            if (!request) return answer(fail(args.invalid("request", request.error())));
            // The callback captures a copy of the Answer and nothing else, because the references
            // to state and args belong to this handler call and the completion may come after it
            // has returned.
            state.ai.assistant(std::move(*request), [answer](Result<ai::AiAssistantResponse> response) {
                if (!response) return answer(fail(std::move(response).error()));
                answer(write_record(*response));
            });
        },
        "AI_REQUEST_FAILED");
    dispatcher.add_deferred(
        "approve_ai_pending", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto id = args.i64("id");
            if (!id) return answer(fail(std::move(id).error()));
            auto edited = args.opt_text("editedReply");
            if (!edited) return answer(fail(std::move(edited).error()));
            // Shared ownership lets the chats object outlive this handler for as long as the send
            // holds on to it.
            auto chats = std::make_shared<const chats::TelegramChats>(state.telegram, state.update);
            state.ai.approve_pending(std::move(chats), *id, *edited, [answer](Status approved) {
                if (!approved) return answer(fail(std::move(approved).error()));
                answer(Json(nullptr));
            });
        },
        "AI_SEND_FAILED");
    dispatcher.add("ignore_ai_pending", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        QP_CHECK(state.ai.ignore_pending(QP_TRY(args.i64("id"))));
        return Json(nullptr);
    });
    dispatcher.add("list_ai_pending", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        return records_json(QP_TRY(ai::list_pending(state.database, QP_TRY(args.text("status")))));
    });
    dispatcher.add("list_ai_history", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // The page's limit is an unsigned 32-bit count: a negative or wider number is refused, not clamped.
        // Read before building the object: leaving from inside a braced list would skip its clean-up.
        Json value = QP_TRY(args.any("limit"));
        // Args has no reader for unsigned 32-bit numbers, so the value goes into a one-member
        // object that Record can read. A limit of -1 then fails with "invalid value: integer `-1`,
        // expected u32", and 4294967296 fails the same way.
        const Json wrapped = {{"limit", std::move(value)}};
        auto limit = Record(wrapped).u32("limit");
        if (!limit) return fail(args.invalid("limit", limit.error()));
        return records_json(QP_TRY(ai::list_history(state.database, *limit)));
    });
    dispatcher.add("clear_ai_history", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        QP_CHECK(ai::clear_history(state.database));
        return Json(nullptr);
    });
    dispatcher.add("clear_ai_summaries", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        QP_CHECK(ai::clear_summaries(state.database));
        return Json(nullptr);
    });
}

}  // namespace qp::commands
