/*
 * Copies an account's Telegram contacts into the contacts table and reports how many were added,
 * updated or skipped. sync_telegram_contacts checks the account, reads the whole list while
 * passing progress on, and hands plain records to apply_telegram_contacts. That function turns
 * each record into a ContactInput, looks for a duplicate and then inserts, refreshes or skips it,
 * all inside one write transaction. The audit event follows the commit, and the diagnostic log
 * line comes last.
 */
#include "contacts/sync_telegram.hpp"

#include "common/fault.hpp"
#include "common/utf8.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/contact_store.hpp"
#include "db/audit_log.hpp"
#include "telegram/account_store.hpp"
#include "telegram/contact_list.hpp"

namespace qp::contacts {

namespace {

ContactInput input_of(const TelegramContact& contact) {
    ContactInput input;
    input.first_name = trim_white_space(contact.first_name);
    input.last_name = trim_white_space(contact.last_name);
    // The outer trim removes the joining space when one half is missing: "Ada" and an empty last
    // name give "Ada", not "Ada ".
    input.display_name = trim_white_space(contact.first_name + " " + contact.last_name);
    // An absent phone or username becomes an empty string, which refresh takes as "keep what is
    // stored".
    input.phone_number = contact.phone.value_or("");
    input.telegram_username = contact.username.value_or("");
    input.telegram_user_id = contact.id;
    input.consent_status = kConsentUnknown;
    // Normalised here, so that the duplicate search and the write both work on the same form of
    // the values.
    normalize_contact_input(input);
    return input;
}

// Non-empty incoming values win; a manual contact stays manual, anything else becomes a synced one.
Status refresh(const db::Connection& connection, std::int64_t contact_id, const ContactInput& input) {
    // NULLIF turns an empty value into NULL and COALESCE then falls back to the column itself, so
    // a stored phone number survives when Telegram gives none. The user id has no such guard and
    // is overwritten each time. Consent is left out of the statement on purpose of the data: the
    // input carries only "unknown", which must not replace a recorded answer.
    auto statement = QP_TRY(prefixed(connection.prepare(
        "UPDATE contacts SET first_name = COALESCE(NULLIF(?1, ''), first_name), "
        "last_name = COALESCE(NULLIF(?2, ''), last_name), display_name = COALESCE(NULLIF(?3, ''), display_name), "
        "phone_number = COALESCE(NULLIF(?4, ''), phone_number), "
        "telegram_username = COALESCE(NULLIF(?5, ''), telegram_username), telegram_user_id = ?6, "
        "source = CASE WHEN source = 'manual' THEN 'manual' ELSE 'telegram_sync' END, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?7"), kContactSyncFailedPrefix));
    statement.bind(1, input.first_name).bind(2, input.last_name).bind(3, input.display_name);
    statement.bind(4, input.phone_number).bind(5, input.telegram_username).bind(6, input.telegram_user_id);
    statement.bind(7, contact_id);
    return prefixed(statement.run(), kContactSyncFailedPrefix);
}

void emit(platform::EventSink* events, const Json& payload) {
    if (events == nullptr) return;
    try {
        events->emit("contact-sync-progress", payload);
    } catch (...) {
        // A progress event that cannot be delivered changes nothing for the sync, but the log keeps the fault.
        report_current_exception("The event contact-sync-progress");
    }
}

}  // namespace

// After a successful run the last three numbers add up to found: ten contacts, four of them new,
// with updating switched off, give 4 added, 0 updated and 6 skipped.
Json to_json(const ContactSyncSummary& summary) {
    return Json{{"found", summary.found}, {"added", summary.added}, {"updated", summary.updated},
                {"skipped", summary.skipped}};
}

Result<ContactSyncSummary> apply_telegram_contacts(const db::Database& database,
                                                   const std::vector<TelegramContact>& contacts, bool add_new,
                                                   bool update_existing) {
    ContactSyncSummary summary;
    summary.found = contacts.size();
    {
        // The enclosing block ends the transaction and the connection before the audit event is
        // written, which goes through the database object and not through this connection.
        const auto connection = QP_TRY(database.connect());
        // The write lock from the start: a read that later turns into a write could otherwise be refused
        // when another connection commits in between.
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kContactSyncFailedPrefix));
        ContactWriter writer(connection);
        for (const auto& contact : contacts) {
            const auto input = input_of(contact);
            const auto existing = QP_TRY(writer.find_duplicate(input));
            if (!existing) {
                if (!add_new) {
                    ++summary.skipped;
                    continue;
                }
                (void)QP_TRY(writer.insert(input, kSourceTelegramSync));
                ++summary.added;
            } else if (update_existing) {
                // An error leaves the function before the commit, so the contacts added or
                // refreshed earlier in the loop are rolled back too.
                QP_CHECK(refresh(connection, *existing, input));
                ++summary.updated;
            } else {
                ++summary.skipped;
            }
        }
        QP_CHECK(prefixed(transaction.commit(), kContactSyncFailedPrefix));
    }
    // The contacts are already committed at this point, so an error returned from here does not
    // mean that the address book is unchanged.
    QP_CHECK(db::AuditLog(database).write("telegram_contacts_synced", to_json(summary).dump()));
    return summary;
}

Result<ContactSyncSummary> sync_telegram_contacts(const ContactSyncServices& services, std::int64_t account_id,
                                                  bool add_new, bool update_existing) {
    const auto account = QP_TRY(telegram::AccountStore(services.database).find(account_id));
    if (account.authorization_state != "ready") return fail(kContactSyncAccountNotReady);
    // The list is complete before the write transaction opens, so waiting for Telegram never holds
    // the database's write lock.
    const auto users = QP_TRY(telegram::read_contact_list(
        services.telegram, account_id, [&](std::size_t processed, std::size_t total) {
            emit(services.events, Json{{"accountId", account_id}, {"processed", processed}, {"total", total}});
        }));
    std::vector<TelegramContact> contacts;
    contacts.reserve(users.size());
    for (const auto& user : users) {
        // Filled by position: the names are both strings and phone and username are both optional
        // strings, so reordering the fields of TelegramContact would swap values without a compile
        // error.
        contacts.push_back(TelegramContact{user.id, user.first_name, user.last_name, user.phone, user.username});
    }
    const auto summary = QP_TRY(apply_telegram_contacts(services.database, contacts, add_new, update_existing));
    (void)services.logger.write("INFO", "telegram_contacts_synced",
                                "Telegram account " + std::to_string(account_id) + ": " + std::to_string(summary.found) +
                                    " found, " + std::to_string(summary.added) + " added, " +
                                    std::to_string(summary.updated) + " updated, " + std::to_string(summary.skipped) +
                                    " skipped");
    return summary;
}

}  // namespace qp::contacts
