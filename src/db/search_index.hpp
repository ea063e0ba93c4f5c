// The trigram index over the six texts a contact search compares, kept by triggers on the contacts
// table. It only narrows the candidates of a long search; the search's own condition still decides.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

// The index is the virtual table "contact_search"; its rowid is the contact's id.
// Creates the index with its triggers and fills it from the contacts, unless the file has it already.
Status ensure_contact_search_index(const Connection& connection);
// Drops the index and its triggers.
Status drop_contact_search_index(const Connection& connection);
// Drops them from a fresh copy of the database (a backup being written) and compacts the copy.
Status strip_contact_search_index(const std::filesystem::path& copy);

}  // namespace qp::db
