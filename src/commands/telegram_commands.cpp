/*
 * Connects the account commands to the TelegramService held in AppState. Most sign-in steps have
 * one shape, an account id with or without one text and a null answer, so two templates build
 * those handlers from a small lambda. Starting a login takes a compound input with its own
 * decoder, and commands that answer accounts or a status are written out in full. Arguments are
 * decoded before the service is called, and a failure at either stage becomes the command's error.
 */
#include "commands/telegram_commands.hpp"

#include <fmt/format.h>

#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

using telegram::BeginTelegramLoginInput;

// Names the expected type in the error texts of both the array form and the object form.
constexpr const char* kLoginInputName = "struct BeginTelegramLoginInput";

Result<std::int32_t> read_api_id(const Json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // An unsigned number is compared as unsigned because a signed read could wrap:
        // 18446744073709551615 would turn into -1 and pass the range test. 2147483647 fits and
        // 2147483648 does not. Negative numbers down to INT32_MIN pass here, as this checks the
        // width and not the meaning.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                              : value.get<std::int64_t>() >= INT32_MIN && value.get<std::int64_t>() <= INT32_MAX;
        if (!fits) return fail(fmt::format("invalid value: integer `{}`, expected i32", to_text(value)));
        // The range test above makes this narrowing lossless.
        return static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    // A fraction, a text or null ends here; 1.5 is refused and not rounded.
    return fail(invalid_type(value, "i32"));
}

// The page sends an object; the array form (label, API id, API hash) is accepted as well.
Result<BeginTelegramLoginInput> read_login_input(const Json& value) {
    BeginTelegramLoginInput input;
    if (value.is_array()) {
        // The array has no key names, so the position gives the meaning and the length must be
        // exactly three; two or four elements fail.
        if (value.size() != 3) return fail(fmt::format("invalid length {}, expected {} with 3 elements", value.size(), kLoginInputName));
        input.label = QP_TRY(read_text(value[0]));
        input.api_id = QP_TRY(read_api_id(value[1]));
        input.api_hash = QP_TRY(read_text(value[2]));
        return input;
    }
    if (!value.is_object()) return fail(invalid_type(value, kLoginInputName));
    // Looks for all three keys before reading a value, so {"label": 5} reports the missing `apiId`
    // and not the wrong type of the label. The lookups below rely on the keys being there.
    for (const char* field : {"label", "apiId", "apiHash"}) {
        if (!value.contains(field)) return fail(fmt::format("missing field `{}`", field));
    }
    input.label = QP_TRY(read_text(value["label"]));
    input.api_id = QP_TRY(read_api_id(value["apiId"]));
    input.api_hash = QP_TRY(read_text(value["apiHash"]));
    return input;
}

Result<BeginTelegramLoginInput> decode_input(const Args& args) {
    // Looks at the raw argument without decoding it, to choose between the two readers. The
    // pointer stays null when there is no "input" key, and that case falls through to args.object
    // below. It points into args and is used only during this call.
    const Json* raw = args.raw().is_object() && args.raw().contains("input") ? &args.raw()["input"] : nullptr;
    if (raw != nullptr && !raw->is_object()) {
        // Besides arrays, a text, a number or null comes this way too and gets the type error of
        // read_login_input.
        auto input = read_login_input(*raw);
        if (!input) return fail(args.invalid("input", input.error()));
        return input;
    }
    // The object form goes through the reader that refuses a missing key and repeated members.
    const auto object = QP_TRY(args.object("input"));
    auto input = read_login_input(object);
    if (!input) return fail(args.invalid("input", input.error()));
    return input;
}

// Shared by the account list and by the change of the active account, so both answer the same
// shape; no accounts gives an empty array.
Json accounts_json(const std::vector<telegram::TelegramAccount>& accounts) {
    Json list = Json::array();
    for (const auto& account : accounts) list.push_back(telegram::to_json(account));
    return list;
}

// Commands that take an account id and answer nothing.
template <class Operation>
Handler account_operation(Operation operation) {
    // The operation is captured by value because the handler is called long after the registration
    // function has returned. Whatever the operation reports as a failure becomes the command's
    // error.
    return [operation](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.i64("accountId"));
        QP_CHECK(operation(state.telegram, id));
        return Json(nullptr);
    };
}

// Commands that take an account id and one text, and answer nothing.
template <class Operation>
Handler text_operation(const char* key, Operation operation) {
    // The key is kept as a bare pointer, so it must outlive the handler; the callers pass string
    // literals. The id is decoded before the text, so when both are wrong the error is about the
    // id.
    return [key, operation](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.i64("accountId"));
        const auto text = QP_TRY(args.text(key));
        QP_CHECK(operation(state.telegram, id, text));
        return Json(nullptr);
    };
}

}  // namespace

Status register_telegram_user(const telegram::TelegramService& telegram, std::int64_t account_id,
                              const std::string& first_name, const std::string& last_name) {
    return telegram.register_user(account_id, first_name, last_name);
}

void register_telegram_commands(Dispatcher& dispatcher) {
    using telegram::TelegramService;
    // Opening the accounts page asks for the status; that is also when accounts whose client TDLib
    // closed (after a logout, say) get a new one.
    dispatcher.add("telegram_runtime_status", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        // Has to come before the status is read, or the answer could describe the accounts as they
        // were before the restore.
        state.telegram.restore_accounts();
        return telegram::to_json(state.telegram.runtime_status());
    });
    dispatcher.add("list_telegram_accounts", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return accounts_json(QP_TRY(state.telegram.accounts()));
    });
    dispatcher.add("begin_telegram_login", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // Both input forms arrive here as the same struct, so the service does not see which one
        // the page sent.
        const auto input = QP_TRY(decode_input(args));
        return telegram::to_json(QP_TRY(state.telegram.begin_login(input)));
    });
    dispatcher.add("submit_telegram_phone", Mode::UiThread,
                   text_operation("phoneNumber", [](const TelegramService& t, std::int64_t id, const std::string& v) {
                       return t.submit_phone(id, v);
                   }));
    dispatcher.add("request_telegram_qr", Mode::UiThread,
                   account_operation([](const TelegramService& t, std::int64_t id) { return t.request_qr(id); }));
    dispatcher.add("submit_telegram_code", Mode::UiThread,
                   text_operation("code", [](const TelegramService& t, std::int64_t id, const std::string& v) {
                       return t.submit_code(id, v);
                   }));
    dispatcher.add("resend_telegram_code", Mode::UiThread,
                   account_operation([](const TelegramService& t, std::int64_t id) { return t.resend_code(id); }));
    dispatcher.add("submit_telegram_password", Mode::UiThread,
                   text_operation("password", [](const TelegramService& t, std::int64_t id, const std::string& v) {
                       return t.submit_password(id, v);
                   }));
    dispatcher.add("submit_telegram_email", Mode::UiThread,
                   text_operation("email", [](const TelegramService& t, std::int64_t id, const std::string& v) {
                       return t.submit_email(id, v);
                   }));
    // Uses the argument key "code", as submit_telegram_code does, but calls submit_email_code; the
    // command name alone tells the two codes apart.
    dispatcher.add("submit_telegram_email_code", Mode::UiThread,
                   text_operation("code", [](const TelegramService& t, std::int64_t id, const std::string& v) {
                       return t.submit_email_code(id, v);
                   }));
    // Takes two texts, which text_operation cannot carry, so the handler is written out.
    dispatcher.add("register_telegram_user", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.i64("accountId"));
        const auto first = QP_TRY(args.text("firstName"));
        const auto last = QP_TRY(args.text("lastName"));
        QP_CHECK(register_telegram_user(state.telegram, id, first, last));
        return Json(nullptr);
    });
    dispatcher.add("reconnect_telegram_account", Mode::UiThread,
                   account_operation([](const TelegramService& t, std::int64_t id) { return t.reconnect(id); }));
    dispatcher.add("logout_telegram_account", Mode::UiThread,
                   account_operation([](const TelegramService& t, std::int64_t id) { return t.logout(id); }));
    dispatcher.add("remove_telegram_account", Mode::UiThread,
                   account_operation([](const TelegramService& t, std::int64_t id) { return t.remove(id); }));
    // Has the arguments of a text_operation but answers the service's result as JSON where that
    // template would answer null.
    dispatcher.add("rename_telegram_account", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.i64("accountId"));
        const auto label = QP_TRY(args.text("label"));
        return telegram::to_json(QP_TRY(state.telegram.rename(id, label)));
    });
    dispatcher.add("set_active_telegram_account", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       const auto id = QP_TRY(args.i64("accountId"));
                       // Answers a list of accounts, not just the one that was made active.
                       return accounts_json(QP_TRY(state.telegram.set_active(id)));
                   });
}

}  // namespace qp::commands
