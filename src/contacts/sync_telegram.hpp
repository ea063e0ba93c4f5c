// Merging one signed-in account's Telegram contacts into the address book: new people added, known ones
// refreshed, each as the operator's two switches say. Everything is read from Telegram first and stored
// in one transaction, so a failed request leaves the address book as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::contacts {

inline constexpr const char* kContactSyncAccountNotReady = "CONTACT_SYNC_ACCOUNT_NOT_READY";
inline constexpr const char* kContactSyncFailedPrefix = "CONTACT_SYNC_FAILED:";

struct TelegramContact {
    std::string id;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> phone;
    std::optional<std::string> username;
};

struct ContactSyncSummary {
    std::uint64_t found = 0;
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::uint64_t skipped = 0;
};

Json to_json(const ContactSyncSummary& summary);

// Stores the contacts in one transaction and writes "telegram_contacts_synced". A contact is stored even
// when its phone or username would fail the input rules: it is what Telegram says.
Result<ContactSyncSummary> apply_telegram_contacts(const db::Database& database,
                                                   const std::vector<TelegramContact>& contacts, bool add_new,
                                                   bool update_existing);

// What the sync reaches: Telegram, the store, the diagnostic log and the page's events (may be null).
struct ContactSyncServices {
    telegram::TelegramService telegram;
    db::Database database;
    logging::DiagnosticLogger logger;
    platform::EventSink* events = nullptr;
};

// Only an account whose sign-in is complete ("ready") is asked. Emits "contact-sync-progress".
Result<ContactSyncSummary> sync_telegram_contacts(const ContactSyncServices& services, std::int64_t account_id,
                                                  bool add_new, bool update_existing);

}  // namespace qp::contacts
