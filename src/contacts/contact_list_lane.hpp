// The contact lists one page asks for while the operator types: every list asked for stops the ones
// asked for before it that still run, since the page shows only the newest answer and a search over a
// large table is long. A stopped list answers kListInterrupted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "db/database.hpp"

struct sqlite3;

namespace qp::contacts {

class ContactListLane {
public:
    // list_contacts on a connection of its own; safe to call from several threads at once.
    Result<ContactPage> list(const db::Database& database, const ContactQuery& query);

private:
    void stop_older(std::uint64_t ticket);

    std::atomic<std::uint64_t> newest_{0};
    std::mutex mutex_;
    struct Running {
        sqlite3* handle = nullptr;
        bool interrupted = false;
    };
    // The connections of the lists running now, by ticket. A connection leaves before it closes or goes
    // back to be kept, and is interrupted only under the mutex, so no interrupt reaches a closed one or
    // one serving another operation; one that was interrupted is closed rather than kept.
    std::map<std::uint64_t, Running> running_;
};

#ifdef QP_TEST_HOOKS
// Runs on a list's connection once the lane holds it, before its first statement (a test holds a list
// there to see it stopped).
void set_contact_list_hook(std::function<void(const db::Connection&)> hook);
#endif

}  // namespace qp::contacts
