// Reading every contact that matches a query, as the export and the validation need them: one read
// transaction and one statement, so the result is one consistent snapshot however long the read takes,
// handed over in batches so that memory does not grow with the address book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "db/database.hpp"

namespace qp::contacts {

inline constexpr std::size_t kContactBatch = 100;

// Called with each batch of up to kContactBatch contacts, tags loaded, in the query's order. An error
// ends the read and is answered as it is.
using ContactBatchSink = std::function<Status(std::vector<Contact>& batch)>;

// Opens a connection and one read transaction; `started` (may be empty) first learns how many contacts
// match in that snapshot. The query's page and page size play no part.
Status read_filtered_contacts(const db::Database& database, const ContactQuery& query,
                              const std::function<void(std::int64_t total)>& started, const ContactBatchSink& sink);

// The same on the caller's connection, inside the caller's transaction (two passes over one snapshot).
// Without with_tags the contacts come without their tags, for a reader that never looks at them.
Status read_filtered_contacts(const db::Connection& connection, const ContactQuery& query,
                              const std::function<void(std::int64_t total)>& started, const ContactBatchSink& sink,
                              bool with_tags = true);

// Every matching contact with its tags, in the query's order, from one snapshot.
Result<std::vector<Contact>> load_all_filtered_contacts(const db::Database& database, const ContactQuery& query);

#ifdef QP_TEST_HOOKS
// Runs after each batch has been handed over, with the number of contacts read so far.
void set_contact_batch_hook(std::function<void(std::size_t read)> hook);
#endif

}  // namespace qp::contacts
