// The stored Telegram accounts: one row per account the operator added, with its sign-in and
// connection states as TDLib last reported them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::telegram {

inline constexpr const char* kAccountNotFound = "Telegram account was not found.";

struct TelegramAccount {
    std::int64_t id = 0;
    std::string account_uuid;
    std::string local_label;
    std::optional<std::string> telegram_user_id;
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> masked_phone;
    std::string session_directory;
    std::string authorization_state;
    std::optional<std::string> authorization_hint;
    std::string connection_state;
    bool is_active = false;
    std::optional<std::string> last_error;
    std::optional<std::string> last_connected_at;
    std::string created_at;
    std::int32_t api_id = 0;  // never serialised

    // The page's keys in the page's order; the API id stays in the backend.
    static constexpr auto fields() {
        return std::tuple{
            field("id", &TelegramAccount::id),
            field("accountUuid", &TelegramAccount::account_uuid),
            field("localLabel", &TelegramAccount::local_label),
            field("telegramUserId", &TelegramAccount::telegram_user_id),
            field("displayName", &TelegramAccount::display_name),
            field("username", &TelegramAccount::username),
            field("maskedPhone", &TelegramAccount::masked_phone),
            field("sessionDirectory", &TelegramAccount::session_directory),
            field("authorizationState", &TelegramAccount::authorization_state),
            field("authorizationHint", &TelegramAccount::authorization_hint),
            field("connectionState", &TelegramAccount::connection_state),
            field("isActive", &TelegramAccount::is_active),
            field("lastError", &TelegramAccount::last_error),
            field("lastConnectedAt", &TelegramAccount::last_connected_at),
            field("createdAt", &TelegramAccount::created_at),
        };
    }
};

Json to_json(const TelegramAccount& account);

// A field of update_state: absent leaves the column unchanged.
// For the nullable columns, present-with-nullopt stores NULL.
template <class T>
using Change = std::optional<T>;

class AccountStore {
public:
    explicit AccountStore(db::Database database) : database_(std::move(database)) {}

    // The active account first, then the oldest. A row that does not fit the record fails the whole
    // list: a guessed value would reach TDLib.
    Result<std::vector<TelegramAccount>> list() const;
    Result<TelegramAccount> find(std::int64_t id) const;
    // The first account becomes the active one.
    Result<TelegramAccount> create(const std::string& account_uuid, std::int32_t api_id, const std::string& local_label,
                                   const std::string& session_directory) const;
    // Answers the removed row. Removing the active account hands the mark to the oldest remaining one.
    Result<TelegramAccount> remove(std::int64_t id) const;
    // A missing row is no error for the updates: nothing changes.
    Status rename(std::int64_t id, const std::string& local_label) const;
    Status update_state(std::int64_t id, Change<std::string> authorization_state, Change<std::string> connection_state,
                        Change<std::optional<std::string>> authorization_hint,
                        Change<std::optional<std::string>> last_error) const;
    // Signed in: the profile, the "ready" state and no last error.
    Status update_profile(std::int64_t id, const std::string& telegram_user_id, const std::string& display_name,
                          const std::optional<std::string>& username,
                          const std::optional<std::string>& masked_phone) const;
    Status set_active(std::int64_t id) const;

private:
    db::Database database_;
};

}  // namespace qp::telegram
