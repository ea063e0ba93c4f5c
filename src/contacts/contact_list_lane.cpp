#include "contacts/contact_list_lane.hpp"

#include <sqlite3.h>

#include "contacts/contact_store.hpp"

namespace qp::contacts {

namespace {

#ifdef QP_TEST_HOOKS
std::function<void(const db::Connection&)>& list_hook() {
    static std::function<void(const db::Connection&)> hook;
    return hook;
}
#endif

}  // namespace

#ifdef QP_TEST_HOOKS
void set_contact_list_hook(std::function<void(const db::Connection&)> hook) { list_hook() = std::move(hook); }
#endif

void ContactListLane::stop_older(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    for (auto& [older, running] : running_) {
        if (older >= ticket) continue;
        // SQLite allows this from any thread while the connection is open.
        sqlite3_interrupt(running.handle);
        running.interrupted = true;
    }
}

Result<ContactPage> ContactListLane::list(const db::Database& database, const ContactQuery& query) {
    const std::uint64_t ticket = ++newest_;
    stop_older(ticket);
    const auto superseded = [this, ticket] { return newest_.load() != ticket; };

    // Usually a kept connection: opening one costs more than a page of the list.
    auto connection = QP_TRY(database.connect());
    {
        std::lock_guard lock(mutex_);
        // A newer list may have come while this one opened its connection; it could not reach it then.
        if (superseded()) return fail(std::string(kListInterrupted));
        running_.emplace(ticket, Running{connection.interrupt_handle()});
    }
    // Leaves before the connection goes back: from then on no interrupt can reach it.
    struct Leave {
        ContactListLane& lane;
        std::uint64_t ticket;
        const db::Connection& connection;
        ~Leave() {
            std::lock_guard lock(lane.mutex_);
            const auto it = lane.running_.find(ticket);
            if (it->second.interrupted) connection.close_after_use();
            lane.running_.erase(it);
        }
    } leave{*this, ticket, connection};
#ifdef QP_TEST_HOOKS
    if (list_hook()) list_hook()(connection);
#endif
    return list_contacts(connection, query, superseded);
}

}  // namespace qp::contacts
