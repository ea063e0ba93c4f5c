/*
 * Turns an account's contact list into plain records, one blocking request at a time. The first
 * request fetches the ids, then each readable id costs one further request, whose answer is mapped
 * to a record without touching any shared state. An id that cannot be read as an integer is
 * skipped, while a failed request ends the read and drops the records gathered so far.
 */
#include "telegram/contact_list.hpp"

#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

constexpr std::size_t kProgressStep = 25;

std::string text_of(const Json& object, const char* key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

ContactUser contact_user(const Json& user) {
    ContactUser record;
    const auto* id = member(user, "id");
    // A missing or unreadable id becomes 0 and does not fail the record.
    const auto parsed = id != nullptr ? json_int64(*id) : std::nullopt;
    record.id = std::to_string(parsed.value_or(0));
    record.first_name = text_of(user, "first_name");
    record.last_name = text_of(user, "last_name");
    // TDLib gives the number as digits only; the address book keeps it with its "+".
    if (auto phone = text_of(user, "phone_number"); !phone.empty()) {
        record.phone = phone.starts_with('+') ? phone : "+" + phone;
    }
    record.username = telegram_username(user);
    return record;
}

Result<std::vector<ContactUser>> read_contact_list(const TelegramService& telegram, std::int64_t account_id,
                                                   const ContactListProgress& progress) {
    const auto list = QP_TRY(telegram.request(account_id, Json{{"@type", "getContacts"}}));
    const auto* ids = member(list, "user_ids");
    if (ids == nullptr || !ids->is_array()) return fail(kContactSyncResponseInvalid);
    const std::size_t total = ids->size();
    std::vector<ContactUser> users;
    for (std::size_t position = 0; position < total; ++position) {
        const auto user_id = json_int64((*ids)[position]);
        if (!user_id) continue;
        const auto user = QP_TRY(telegram.request(account_id, Json{{"@type", "getUser"}, {"user_id", *user_id}}));
        users.push_back(contact_user(user));
        const std::size_t processed = position + 1;
        // The position counts from 0: with 60 readable ids, positions 0, 25, 50 and 59 report 1,
        // 26, 51 and 60. An empty callback is allowed.
        if (progress && (position % kProgressStep == 0 || processed == total)) progress(processed, total);
    }
    return users;
}

}  // namespace qp::telegram
