// The contact and tag commands of the address book. Every one runs on the command strand but the list,
// which runs on the blocking pool; the work is the contacts module's, the handlers only read the
// arguments and write the answer.
#pragma once

#include "common/result.hpp"
#include "contacts/contact.hpp"

namespace qp::commands {

class Dispatcher;
class Record;

void register_contact_commands(Dispatcher& dispatcher);

// The `input` record of create_contact and update_contact: a missing key keeps its default, a present
// key must have its type (null is not a text), unknown keys are ignored.
Result<contacts::ContactInput> read_contact_input(const Record& record);
// The `query` record of list_contacts (and of an export of every matching contact), read the same way.
Result<contacts::ContactQuery> read_contact_query(const Record& record);

}  // namespace qp::commands
