// Adding an account and the operator's sign-in answers.
#include "common/fault.hpp"
#include "common/random.hpp"
#include "secrets/secret_store.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

// Takes three bytes at a time as one 24-bit chunk and cuts it into four 6-bit indexes into the
// alphabet. Bytes past the end count as zero bits, and their characters are written as '='. A
// 32-byte key makes ten full groups and one of two bytes, so 44 characters ending in a single '='.
std::string base64(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t chunk = (static_cast<std::uint32_t>(data[i]) << 16) |
                                    (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? static_cast<std::uint32_t>(data[i + 2]) : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[chunk & 63] : '=';
    }
    return out;
}

// 32 bytes from the kernel's secure generator, as the base64 text TDLib's JSON reads as bytes. A key
// is a secret: it never comes from the injected source, which a test may have seeded.
Result<std::string> new_database_key() {
    unsigned char key[32];
    if (auto filled = os_entropy(key); !filled) return fail("Unable to create the TDLib database key: " + filled.error());
    return base64(key, sizeof key);
}

// Takes the request by value because it sets "@extra" on it, replacing one already there. TDLib
// copies "@extra" into its answer, so the label tells which step an answer belongs to.
Status send_labelled(const TelegramService& service, std::int64_t account_id, Json request, const char* action) {
    request["@extra"] = Json{{"action", action}};
    return service.send(account_id, std::move(request));
}

// The size includes the '+', so 7 to 19 digits are accepted: "+60123456789" has 12 characters and
// passes, while blanks or dashes between digits fail. The size is tested first, so front() is not
// reached on an empty string.
bool is_international_phone(const std::string& phone) {
    if (phone.size() < 8 || phone.size() > 20 || phone.front() != '+') return false;
    for (std::size_t i = 1; i < phone.size(); ++i) {
        if (phone[i] < '0' || phone[i] > '9') return false;
    }
    return true;
}

}  // namespace

// Checks the input before storing anything, then creates the API hash secret, the session
// directory, the database key secret and the row, in that order. A failure up to the row undoes
// the steps before it. From the row on nothing is undone: when create_client fails the account
// stays listed, and reconnect can create its client later.
Result<TelegramAccount> TelegramService::begin_login(const BeginTelegramLoginInput& input) const {
    auto& state = ready();
    if (!state.td) return fail(state.load_error.value_or("TDLib is unavailable."));
    const auto label = trim(input.label);
    const auto api_hash = trim(input.api_hash);
    const auto label_length = utf8_length(label);
    // Counted in characters, not bytes, and after trimming, so a label of blanks is refused. The
    // limits match those of rename.
    if (label_length < 1 || label_length > 80) return fail("Enter an account label between 1 and 80 characters.");
    if (input.api_id < 1) return fail("Enter a valid Telegram API ID.");
    if (api_hash.size() < 16 || api_hash.size() > 128) return fail("Enter a valid Telegram API hash.");

    // This one id ties the two secrets, the session directory and the row together; remove finds
    // them again through account_uuid.
    const auto uuid = uuid_v4(*state.options.random);
    const auto session = QP_TRY(session_directory(state.data_directory, uuid));
    // The first thing stored, so a failure here has nothing to undo.
    QP_CHECK(secrets::set(secrets::kTelegramService, api_hash_item(uuid), api_hash));

    if (auto made = make_private_directory(session); !made) {
        ignore_logged(secrets::remove(secrets::kTelegramService, api_hash_item(uuid)),
                      "Removing the API hash of an unfinished login");
        return fail("Unable to create the Telegram session directory: " + made.error());
    }
    // Errors of the clean-up are dropped, so that the caller gets the failure that ended the login
    // and not a later one.
    auto undo_directory = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(session, ignored);
    };
    auto key = new_database_key();
    // A key that could not be generated becomes the same kind of failure as one that could not be
    // stored, so both take the one clean-up path below.
    Status stored_key = key ? secrets::set(secrets::kTelegramService, database_key_item(uuid), *key) : fail(key.error());
    if (!stored_key) {
        ignore_logged(secrets::remove(secrets::kTelegramService, api_hash_item(uuid)),
                      "Removing the API hash of an unfinished login");
        undo_directory();
        return fail(stored_key.error());
    }
    auto row = AccountStore(state.database).create(uuid, input.api_id, label, sanitize_utf8(session.string()));
    // Without a row nothing would lead to the secrets any more, as their names hold the uuid, so
    // both go here along with the directory.
    if (!row) {
        ignore_logged(secrets::remove(secrets::kTelegramService, api_hash_item(uuid)),
                      "Removing the API hash of an unfinished login");
        ignore_logged(secrets::remove(secrets::kTelegramService, database_key_item(uuid)),
                      "Removing the database key of an unfinished login");
        undo_directory();
        return fail(row.error());
    }
    QP_CHECK(telegram::create_client(state, row->id));
    audit("telegram_account_added", row->id);
    // Read again instead of returning the row from create, so that state stored since then is
    // included.
    return AccountStore(state.database).find(row->id);
}

Status TelegramService::submit_phone(std::int64_t account_id, const std::string& phone) const {
    const auto number = trim(phone);
    // The trimmed text is both checked and sent, with its '+' kept.
    if (!is_international_phone(number)) {
        return fail("Enter a phone number in international format, for example +60123456789.");
    }
    return send_labelled(*this, account_id,
                         Json{{"@type", "setAuthenticationPhoneNumber"}, {"phone_number", number}, {"settings", nullptr}},
                         "phone");
}

// The link is not part of the result. Once state.qr_links holds one for the account, emit_account
// hands it out as authorization_hint.
Status TelegramService::request_qr(std::int64_t account_id) const {
    return send_labelled(*this, account_id,
                         Json{{"@type", "requestQrCodeAuthentication"}, {"other_user_ids", Json::array()}}, "qr");
}

Status TelegramService::submit_code(std::int64_t account_id, const std::string& code) const {
    const auto text = trim(code);
    // Checked after trimming, so a code of blanks counts as empty. Whether the code is right is
    // left to TDLib.
    if (text.empty() || text.size() > 32) return fail("Enter the Telegram authentication code.");
    return send_labelled(*this, account_id, Json{{"@type", "checkAuthenticationCode"}, {"code", text}}, "code");
}

Status TelegramService::resend_code(std::int64_t account_id) const {
    return send_labelled(*this, account_id, Json{{"@type", "resendAuthenticationCode"}, {"reason", nullptr}},
                         "resend_code");
}

Status TelegramService::submit_password(std::int64_t account_id, const std::string& password) const {
    // Not trimmed: blanks at either end may belong to the password.
    if (password.empty() || password.size() > 512) return fail("Enter the Telegram two-step verification password.");
    // The limit above counts bytes, so a password with non-ASCII characters reaches 512 with fewer
    // characters.
    return send_labelled(*this, account_id, Json{{"@type", "checkAuthenticationPassword"}, {"password", password}},
                         "password");
}

Status TelegramService::submit_email(std::int64_t account_id, const std::string& email) const {
    const auto text = trim(email);
    // Asks for an '@' and at most 320 bytes and no more; Telegram judges the address itself.
    if (text.find('@') == std::string::npos || text.size() > 320) return fail("Enter a valid email address.");
    return send_labelled(*this, account_id, Json{{"@type", "setAuthenticationEmailAddress"}, {"email_address", text}},
                         "email");
}

// Unlike submit_code, the text is wrapped in an object of its own, because TDLib accepts several
// kinds of email proof and tells them apart by the inner "@type".
Status TelegramService::submit_email_code(std::int64_t account_id, const std::string& code) const {
    const auto text = trim(code);
    if (text.empty() || text.size() > 128) return fail("Enter the email authentication code.");
    return send_labelled(
        *this, account_id,
        Json{{"@type", "checkAuthenticationEmailCode"},
             {"code", {{"@type", "emailAddressAuthenticationCode"}, {"code", text}}}},
        "email_code");
}

Status TelegramService::register_user(std::int64_t account_id, const std::string& first_name,
                                      const std::string& last_name) const {
    const auto first = trim(first_name);
    const auto last = trim(last_name);
    const auto first_length = utf8_length(first);
    // Lengths are in characters after trimming. The first name is required, while the last name
    // may be empty and is then sent as an empty string.
    if (first_length < 1 || first_length > 64 || utf8_length(last) > 64) return fail("Enter a valid first and last name.");
    return send_labelled(*this, account_id,
                         Json{{"@type", "registerUser"},
                              {"first_name", first},
                              {"last_name", last},
                              {"disable_notification", false}},
                         "registration");
}

}  // namespace qp::telegram
