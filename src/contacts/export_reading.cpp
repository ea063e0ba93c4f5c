/*
 * Streams the contacts that match a query to a sink, batch by batch. The overload taking a
 * database opens the connection and the transaction, then delegates to the overload taking a
 * connection, which counts the matches if asked and steps through one SELECT. Each full batch, and
 * the partial one left at the end, goes through hand_over. Collecting everything in one vector is
 * the same path with a sink that moves the contacts out. An error from a statement or from the
 * sink ends the read at once.
 */
#include "contacts/export_reading.hpp"

#include "contacts/contact_store.hpp"
#include "contacts/tag_store.hpp"

namespace qp::contacts {

namespace {

#ifdef QP_TEST_HOOKS
std::function<void(std::size_t)>& batch_hook() {
    static std::function<void(std::size_t)> hook;
    return hook;
}
#endif

// The batch is counted after the sink has run, so a sink may move contacts out of the vector but
// should leave its length alone. Clearing it here lets the caller go on filling the same vector.
Status hand_over(const db::Connection& connection, std::vector<Contact>& batch, std::size_t& read,
                 const ContactBatchSink& sink, bool with_tags) {
    if (with_tags) QP_CHECK(load_tags_for_contacts(connection, batch));
    QP_CHECK(sink(batch));
    read += batch.size();
    batch.clear();
#ifdef QP_TEST_HOOKS
    if (batch_hook()) batch_hook()(read);
#endif
    return ok();
}

}  // namespace

#ifdef QP_TEST_HOOKS
void set_contact_batch_hook(std::function<void(std::size_t)> hook) { batch_hook() = std::move(hook); }
#endif

Status read_filtered_contacts(const db::Database& database, const ContactQuery& query,
                              const std::function<void(std::int64_t total)>& started, const ContactBatchSink& sink) {
    const auto connection = QP_TRY(database.connect());
    // Every statement below reads the snapshot the first one fixes; contacts written meanwhile by other
    // connections are neither skipped nor repeated. A read snapshot: nothing is written inside it.
    auto snapshot = QP_TRY(prefixed(db::Transaction::begin(connection), kContactListFailed));
    // Only read: ending the transaction by rolling it back is the same as committing it.
    return read_filtered_contacts(connection, query, started, sink);
}

Status read_filtered_contacts(const db::Connection& connection, const ContactQuery& query,
                              const std::function<void(std::int64_t total)>& started, const ContactBatchSink& sink,
                              bool with_tags) {
    // One selection supplies the condition and the bound values of both statements, so the count
    // and the rows answer the same question.
    const auto selection = select_contacts(query);
    // Without a callback the counting query is not run at all.
    if (started) {
        auto count = QP_TRY(prefixed(connection.prepare(count_statement(selection)), kContactListFailed));
        selection.bind(count);
        if (!QP_TRY(prefixed(count.step(), kContactListFailed))) {
            return fail(std::string(kContactListFailed) + "no count");
        }
        started(count.int64(0));
    }
    auto rows = QP_TRY(prefixed(connection.prepare("SELECT " + std::string(kContactColumns) +
                                                   " FROM contacts c WHERE " + selection.where + " ORDER BY " +
                                                   selection.order_by), kContactListFailed));
    selection.bind(rows);
    std::vector<Contact> batch;
    batch.reserve(kContactBatch);
    std::size_t read = 0;
    while (QP_TRY(prefixed(rows.step(), kContactListFailed))) {
        batch.push_back(contact_from_row(rows));
        // With 250 matches the loop hands over 100 and 100, and the check after it the last 50.
        // With 200 nothing is left over, and with no match the sink is never called.
        if (batch.size() == kContactBatch) QP_CHECK(hand_over(connection, batch, read, sink, with_tags));
    }
    if (!batch.empty()) QP_CHECK(hand_over(connection, batch, read, sink, with_tags));
    return ok();
}

Result<std::vector<Contact>> load_all_filtered_contacts(const db::Database& database, const ContactQuery& query) {
    std::vector<Contact> contacts;
    // The empty second callback skips the count, as nobody needs the total here.
    QP_CHECK(read_filtered_contacts(database, query, {}, [&](std::vector<Contact>& batch) -> Status {
        contacts.insert(contacts.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        return ok();
    }));
    return contacts;
}

}  // namespace qp::contacts
