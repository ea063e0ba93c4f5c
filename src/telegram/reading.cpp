// Reading chats and users for the domains: plain TDLib requests, answered as TDLib describes the objects.
#include "telegram/telegram_service.hpp"

namespace qp::telegram {

Result<Json> TelegramService::chat(std::int64_t account_id, std::int64_t chat_id) const {
    return request(account_id, Json{{"@type", "getChat"}, {"chat_id", chat_id}});
}

Result<Json> TelegramService::user(std::int64_t account_id, std::int64_t user_id) const {
    return request(account_id, Json{{"@type", "getUser"}, {"user_id", user_id}});
}

}  // namespace qp::telegram
