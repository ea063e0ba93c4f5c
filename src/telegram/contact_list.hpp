// Reading one account's Telegram contact list: the ids from getContacts, then each user's profile. The
// records are plain, so the address book that stores them stays out of the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram {

inline constexpr const char* kContactSyncResponseInvalid = "CONTACT_SYNC_RESPONSE_INVALID";

struct ContactUser {
    std::string id;  // decimal; "0" when TDLib gave none
    std::string first_name;
    std::string last_name;
    std::optional<std::string> phone;     // "+" and digits
    std::optional<std::string> username;
};

// Told how many list entries were handled and how many there are, after the 1st, 26th, 51st, ... entry
// and the last.
using ContactListProgress = std::function<void(std::size_t processed, std::size_t total)>;

// Every user on the account's contact list, in list order. Any failed request fails the whole read.
Result<std::vector<ContactUser>> read_contact_list(const TelegramService& telegram, std::int64_t account_id,
                                                   const ContactListProgress& progress);

// The record for one TDLib user object.
ContactUser contact_user(const Json& user);

}  // namespace qp::telegram
