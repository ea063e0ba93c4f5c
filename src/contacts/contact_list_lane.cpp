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
    for (const auto& [older, connection] : running_) {
        // SQLite allows this from any thread while the connection is open.
        if (older < ticket) sqlite3_interrupt(connection);
    }
}

Result<ContactPage> ContactListLane::list(const db::Database& database, const ContactQuery& query) {
    const std::uint64_t ticket = ++newest_;
    stop_older(ticket);
    const auto superseded = [this, ticket] { return newest_.load() != ticket; };

    auto connection = QP_TRY(database.connect());
    // Taken on the list's own thread. Handing the handle out means the connection is closed after the
    // list rather than kept: an interrupt must not reach whatever operation would take it next.
    sqlite3* const handle = connection.raw();
    {
        std::lock_guard lock(mutex_);
        // A newer list may have come while this one opened its connection; it could not reach it then.
        if (superseded()) return fail(std::string(kListInterrupted));
        running_.emplace(ticket, handle);
    }
    struct Leave {
        ContactListLane& lane;
        std::uint64_t ticket;
        ~Leave() {
            std::lock_guard lock(lane.mutex_);
            lane.running_.erase(ticket);
        }
    } leave{*this, ticket};
#ifdef QP_TEST_HOOKS
    if (list_hook()) list_hook()(connection);
#endif
    return list_contacts(connection, query, superseded);
}

}  // namespace qp::contacts
