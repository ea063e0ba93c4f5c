/*
 * Reads and writes the AI settings and provider records for the page. The decoders turn JSON into
 * typed records and return a bare error detail, which the handlers wrap with the argument and
 * command names. Saving and testing a provider share one input reader and answer from a completion
 * callback; the other commands answer with what the AI service returns at once.
 */
#include "commands/ai_commands.hpp"

#include <fmt/format.h>

#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr const char* kInputName = "struct AiProviderInput";

// Starts from an explicit array so that an empty provider list is answered as [] and not as null.
Json providers_json(const std::vector<ai::AiProvider>& providers) {
    Json list = Json::array();
    for (const auto& provider : providers) list.push_back(write_record(provider));
    return list;
}

// Fetches the value whatever its type, because the decoder accepts both an object and an array and
// words its own mismatch.
Result<ai::AiProviderInput> read_input(const Args& args) {
    auto value = QP_TRY(args.any("input"));
    auto input = decode_provider_input(value);
    if (!input) return fail(args.invalid("input", input.error()));
    return input;
}

}  // namespace

Result<ai::AiSettings> decode_ai_settings(const Json& value) {
    return Record(value, "struct AiSettings").decode<ai::AiSettings>();
}

Result<ai::AiProviderInput> decode_provider_input(const Json& value) {
    // Scalars and null take this path too, and fail there with a type mismatch that names the
    // expected record.
    if (!value.is_array()) return Record(value, kInputName).decode<ai::AiProviderInput>();
    // The array form names its values by position, in the record's field order.
    constexpr auto kFields = std::tuple_size_v<decltype(ai::AiProviderInput::fields())>;
    // The length must match exactly, so an optional value still needs its place, filled with null.
    // Seven values give "invalid length 7, expected struct AiProviderInput with 8 elements". The
    // check also keeps the indexing below within the array.
    if (value.size() != kFields) {
        return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), kInputName, kFields));
    }
    Json object = Json::object();
    std::size_t index = 0;
    // The comma fold runs from left to right, so the first field's key gets value[0], the second
    // value[1] and so on. Reordering the record's field list therefore changes what the array form
    // means.
    std::apply([&](const auto&... fields) { ((object[std::string(fields.key)] = value[index++]), ...); },
               ai::AiProviderInput::fields());
    return Record(object, kInputName).decode<ai::AiProviderInput>();
}

void register_ai_commands(Dispatcher& dispatcher) {
    dispatcher.add("get_ai_settings", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return write_record(QP_TRY(state.ai.settings()));
    });
    dispatcher.add("save_ai_settings", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto value = QP_TRY(args.any("settings"));
        auto settings = decode_ai_settings(value);
        if (!settings) return fail(args.invalid("settings", settings.error()));
        // The answer is the record returned by the save, not an echo of the page's input.
        return write_record(QP_TRY(state.ai.save_settings(*settings)));
    });
    dispatcher.add("list_ai_providers", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return providers_json(QP_TRY(state.ai.list_providers()));
    });
    dispatcher.add("remove_ai_provider", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto provider = QP_TRY(args.text("provider"));
        QP_CHECK(state.ai.remove_provider(provider));
        return Json(nullptr);
    });
    // A request still running when the application stops is answered as failed.
    dispatcher.add_deferred(
        "save_ai_provider", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto input = read_input(args);
            if (!input) {
                answer(fail(std::move(input).error()));
                return;
            }
            // The callback holds its own copy of the Answer, since the save may finish after this
            // handler has returned. A failed save passes its error on unchanged.
            state.ai.save_provider(*input, [answer](Result<ai::AiProvider> saved) {
                if (!saved) {
                    answer(fail(std::move(saved).error()));
                    return;
                }
                answer(write_record(*saved));
            });
        },
        "AI_REQUEST_FAILED");
    dispatcher.add_deferred(
        "test_ai_provider", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            auto input = read_input(args);
            if (!input) {
                answer(fail(std::move(input).error()));
                return;
            }
            // A test yields only success or an error, so success is answered with null where a
            // save answers with the provider record.
            state.ai.test_provider(*input, [answer](Status tested) {
                if (!tested) {
                    answer(fail(std::move(tested).error()));
                    return;
                }
                answer(Json(nullptr));
            });
        },
        "AI_REQUEST_FAILED");
}

}  // namespace qp::commands
