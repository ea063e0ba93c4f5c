// Tags on contacts: the rules for a tag's name and colour, the tag table, and the links between contacts
// and tags. The same tags go on Telegram groups, whose links the groups directory keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "contacts/contact_tag.hpp"
#include "db/database.hpp"

namespace qp::contacts {

// The trimmed name when it is 1 to 60 characters with no control character (tabs and line breaks
// included), else "TAG_NAME_INVALID".
Result<std::string> validate_tag_name(std::string_view name);
// The trimmed colour, letter case as typed, when it is "#" and six hexadecimal digits, else
// "TAG_COLOR_INVALID".
Result<std::string> validate_color(std::string_view color);

// Every tag, ordered by name without regard to letter case.
Result<std::vector<ContactTag>> list_tags(const db::Database& database);
// Writes "tag_created" once the tag is stored.
Result<ContactTag> create_tag(const db::Database& database, std::string_view name, std::string_view color);
// Renames and recolours a tag; writes no audit event.
Result<ContactTag> update_tag(const db::Database& database, std::int64_t tag_id, std::string_view name,
                              std::string_view color);
// Removes the tag from every contact and Telegram group too; writes "tag_deleted".
Status delete_tag(const db::Database& database, std::int64_t tag_id);

// Adds (or with remove, takes off) every tag on every contact, all or nothing. Either list empty does
// nothing, without opening the database.
Status bulk_update_contact_tags(const db::Database& database, const std::vector<std::int64_t>& contact_ids,
                                const std::vector<std::int64_t>& tag_ids, bool remove);

// The link writers run on the caller's connection, inside the caller's transaction, and commit
// nothing. A tag or contact id that does not exist fails through the foreign key ("TAG_ASSIGN_FAILED:").
Status append_contact_tags(const db::Connection& connection, std::int64_t contact_id,
                           const std::vector<std::int64_t>& tag_ids);
// Afterwards the contact has exactly the given tags.
Status replace_contact_tags(const db::Connection& connection, std::int64_t contact_id,
                            const std::vector<std::int64_t>& tag_ids);

// Fills the tags of every given contact with one statement ("CONTACT_TAGS_FAILED:" on failure).
Status load_tags_for_contacts(const db::Connection& connection, std::vector<Contact>& contacts);

}  // namespace qp::contacts
