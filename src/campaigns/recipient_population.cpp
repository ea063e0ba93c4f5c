/*
 * Works out whom a campaign goes to and stores that list. resolve_recipients takes one of three
 * paths by audience type: typed usernames, groups, or contacts for every other type. Each path
 * appends rows with an identifier and a JSON snapshot of the recipient's data, which
 * write_recipients later inserts in the same order. Repeated usernames stay in the resolved list
 * and are dropped only at the write.
 */
#include "campaigns/recipient_population.hpp"

#include <unordered_set>
#include <utility>

#include "audiences/rules.hpp"
#include "audiences/saved_audience.hpp"
#include "campaigns/campaign_usernames.hpp"
#include "campaigns/json_text.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"

namespace qp::campaigns {

namespace {

constexpr const char* kPrepareContacts = "Unable to prepare campaign contacts: ";
constexpr const char* kLoadContacts = "Unable to load campaign contacts: ";
constexpr const char* kDecodeContacts = "Unable to decode campaign contacts: ";
constexpr const char* kSuppressionFailed = "Unable to check suppression list: ";
constexpr const char* kGroupFailed = "Unable to load campaign group: ";
constexpr const char* kAddContact = "Unable to add campaign contact: ";
constexpr const char* kAddUsername = "Unable to add campaign username: ";
constexpr const char* kAddGroup = "Unable to add campaign group: ";

// add_contacts reads these columns by position, so a change of order here has to be made there
// too. The text ends in WHERE, so a condition must always follow, even if it is just 1 or 0.
constexpr const char* kContactColumns =
    "SELECT c.id, c.first_name, c.last_name, c.display_name, c.telegram_username, c.telegram_user_id, "
    "c.phone_number, c.email, c.company, c.custom_fields FROM contacts c WHERE ";
// Either opt-out column alone is enough to leave a contact out. The leading AND binds tighter than
// OR, so a condition with OR at its top level would need parentheses.
constexpr const char* kEligible = " AND c.is_opted_out = 0 AND c.consent_status <> 'opted_out' ORDER BY c.id";

bool blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

// A list of ids as a JSON array, {3, 7} giving [3,7]. It is bound as a single parameter and
// unpacked by json_each, so SQLite's limit on the number of parameters does not bound the
// selection.
std::string ids_json(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text.push_back(',');
        append_json_int(text, ids[i]);
    }
    text.push_back(']');
    return text;
}

// Who is suppressed, loaded once per creation instead of asked per contact.
struct Suppression {
    std::unordered_set<std::int64_t> contact_ids;
    // Holds keys made by username_key, whatever kind of identifier they come from, so lookups must
    // go through the same function.
    std::unordered_set<std::string> identifier_keys;

    // Either match is enough: a listed contact id covers the contact whichever identifier was
    // chosen, and a listed identifier covers each contact reached by it.
    bool covers(std::int64_t contact_id, std::string_view identifier) const {
        return contact_ids.contains(contact_id) || identifier_keys.contains(username_key(identifier));
    }
};

Result<Suppression> load_suppression(const db::Connection& connection) {
    auto statement =
        QP_TRY(prefixed(connection.prepare("SELECT contact_id, recipient_identifier FROM suppression_list"),
                        kSuppressionFailed));
    Suppression suppression;
    while (QP_TRY(prefixed(statement.step(), kSuppressionFailed))) {
        // A row without a contact id still counts through its identifier.
        if (auto id = statement.optional_int64(0)) suppression.contact_ids.insert(*id);
        suppression.identifier_keys.insert(username_key(statement.text(1)));
    }
    return suppression;
}

// The custom fields as a JSON value with sorted keys; text that is not JSON is an empty object.
std::string custom_fields_text(const std::string& text) {
    if (text == "{}") return text;
    // The false argument makes a parse error a discarded value instead of an exception. The keys
    // come out sorted because nlohmann::json keeps objects in an ordered map.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return "{}";
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string contact_name(const std::string& display_name, const std::string& first_name, const std::string& last_name) {
    // A display name is returned as stored, untrimmed. Otherwise the trim removes the space left
    // by a missing half: an empty first name and "Lee" give "Lee".
    if (!trim_white_space(display_name).empty()) return display_name;
    return trim_white_space(first_name + " " + last_name);
}

// The key is written without escaping, so it must be a plain literal. first leaves out the comma
// before the object's first member.
void append_member(std::string& out, const char* key, std::string_view value, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":";
    append_json_string(out, value);
}

// Turns the audience type into an SQL condition, then picks one identifier for each matching
// contact and appends a row with its snapshot. A type not named in the branches is treated as a
// saved audience and fails without an audience id.
Status add_contacts(const db::Database& database, std::string_view audience_type, const CampaignAudience& audience,
                    std::vector<PlannedRecipient>& planned) {
    std::string condition;
    std::optional<std::string> ids;
    if (audience_type == "local_contacts") {
        if (audience.include_all) {
            condition = "1";
        } else if (audience.contact_ids.empty()) {
            // Matches no row, so an empty selection reaches nobody rather than everybody.
            condition = "0";
        } else {
            condition = "c.id IN (SELECT value FROM json_each(?1))";
            ids = ids_json(audience.contact_ids);
        }
    } else if (audience_type == "tags") {
        if (audience.tag_ids.empty()) {
            condition = "0";
        } else {
            // EXISTS instead of a join, so that a contact with several of the chosen tags comes
            // only once.
            condition = "EXISTS (SELECT 1 FROM contact_tags ct WHERE ct.contact_id = c.id "
                        "AND ct.tag_id IN (SELECT value FROM json_each(?1)))";
            ids = ids_json(audience.tag_ids);
        }
    } else if (audience_type == "telegram_contacts") {
        condition = "c.source IN ('telegram', 'telegram_sync')";
    } else {
        if (!audience.saved_audience_id) return fail(kSavedAudienceRequired);
        const auto saved = QP_TRY(audiences::get_saved_audience(database, *audience.saved_audience_id));
        const auto matching = QP_TRY(audiences::matching_contact_ids(database, saved.rules, true));
        if (matching.empty()) {
            condition = "0";
        } else {
            condition = "c.id IN (SELECT value FROM json_each(?1))";
            ids = ids_json(matching);
        }
    }
    auto connection = QP_TRY(database.connect());
    const auto suppression = QP_TRY(load_suppression(connection));
    auto statement = QP_TRY(prefixed(connection.prepare(kContactColumns + condition + kEligible), kPrepareContacts));
    // ?1 stands only in the conditions that fill ids, so there is nothing to bind for the others.
    if (ids) statement.bind(1, *ids);
    if (statement.bind_error()) return fail(kLoadContacts + *statement.bind_error());
    while (QP_TRY(prefixed(statement.step(), kDecodeContacts))) {
        const auto contact_id = statement.int64(0);
        PlannedRecipient recipient;
        recipient.contact_id = contact_id;
        const auto user_id = statement.optional_text(5);
        const auto phone = statement.optional_text(6);
        std::optional<std::string> username;
        // A user id of only white space counts as missing, and a stored username that
        // normalize_username turns down lets the phone have its turn.
        if (!blank(user_id)) {
            recipient.type = "user_id";
            recipient.identifier = *user_id;
        } else if (auto stored = statement.optional_text(4); stored && (username = normalize_username(*stored))) {
            recipient.type = "username";
            recipient.identifier = *username;
        } else if (!blank(phone)) {
            recipient.type = "phone";
            recipient.identifier = *phone;
        } else {
            // There is nothing to reach this contact by, so it is left out without an error.
            continue;
        }
        if (suppression.covers(contact_id, recipient.identifier)) continue;
        const auto first_name = statement.text(1);
        const auto last_name = statement.text(2);
        auto& data = recipient.data;
        data.push_back('{');
        // The ascending key order is kept by hand from here to the closing brace; a new member has
        // to go in at its alphabetical place.
        append_member(data, "company", statement.text(8), true);
        data += ",\"custom_fields\":";
        // Appended unquoted because it is JSON already; as a quoted string it would not be an
        // object in which placeholder_value could look up keys.
        data += custom_fields_text(statement.text(9));
        append_member(data, "email", statement.text(7));
        append_member(data, "first_name", first_name);
        append_member(data, "last_name", last_name);
        append_member(data, "name", contact_name(statement.text(3), first_name, last_name));
        append_member(data, "phone", phone.value_or(""));
        // Filled only when the username is the chosen identifier, so {{username}} becomes empty
        // for a contact reached by user id or phone.
        append_member(data, "username", recipient.type == "username" ? recipient.identifier : std::string());
        data.push_back('}');
        planned.push_back(std::move(recipient));
    }
    return ok();
}

// Entries that normalize_username turns down are skipped without an error. contact_id stays empty,
// and write_recipients tells typed usernames from contacts by that.
void add_usernames(const CampaignAudience& audience, std::vector<PlannedRecipient>& planned) {
    for (const auto& entry : audience.usernames) {
        auto username = normalize_username(entry);
        if (!username) continue;
        PlannedRecipient recipient;
        recipient.type = "username";
        recipient.data = "{";
        append_member(recipient.data, "name", "@" + *username, true);
        append_member(recipient.data, "username", *username);
        recipient.data.push_back('}');
        // Moved last, because both members of the snapshot are built from it.
        recipient.identifier = std::move(*username);
        planned.push_back(std::move(recipient));
    }
}

// Looks up each group with a query of its own, which keeps the order of the selection. An id that
// is unknown or belongs to another account finds no row and is skipped.
Status add_groups(const db::Database& database, std::int64_t account_id, const CampaignAudience& audience,
                  std::vector<PlannedRecipient>& planned) {
    if (audience.group_ids.empty()) return ok();
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT telegram_chat_id, name FROM telegram_groups WHERE id = ?1 AND account_id = ?2"),
        kGroupFailed));
    for (auto group_id : audience.group_ids) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        QP_CHECK(prefixed(statement.reset(), kGroupFailed));
        statement.bind(1, group_id).bind(2, account_id);
        if (!QP_TRY(prefixed(statement.step(), kGroupFailed))) continue;
        PlannedRecipient recipient;
        recipient.type = "group";
        recipient.identifier = statement.text(0);
        recipient.telegram_chat_id = recipient.identifier;
        recipient.data = "{";
        append_member(recipient.data, "name", statement.text(1), true);
        recipient.data.push_back('}');
        planned.push_back(std::move(recipient));
    }
    return ok();
}

}  // namespace

// account_id matters only for groups; the other audience types ignore it.
Result<std::vector<PlannedRecipient>> resolve_recipients(const db::Database& database, std::int64_t account_id,
                                                         std::string_view audience_type,
                                                         const CampaignAudience& audience) {
    std::vector<PlannedRecipient> planned;
    if (audience_type == "usernames") {
        add_usernames(audience, planned);
    } else if (audience_type == "groups") {
        QP_CHECK(add_groups(database, account_id, audience, planned));
    } else {
        QP_CHECK(add_contacts(database, audience_type, audience, planned));
    }
    return planned;
}

Status write_recipients(const db::Connection& connection, std::int64_t campaign_id,
                        const std::vector<PlannedRecipient>& recipients) {
    // With OR IGNORE, a row that breaks a uniqueness constraint is dropped without an error and
    // the loop goes on to the next.
    auto statement = QP_TRY(prefixed(
        connection.prepare("INSERT OR IGNORE INTO campaign_recipients (campaign_id, contact_id, recipient_identifier, "
                           "recipient_type, telegram_chat_id, recipient_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
        kAddContact));
    std::unordered_set<std::string> usernames;
    for (const auto& recipient : recipients) {
        // For "Anna" followed by "anna" the second insert into the set reports a known key, so
        // only "Anna" is written. Other types are not compared here.
        if (recipient.type == "username" && !usernames.insert(username_key(recipient.identifier)).second) continue;
        const char* failed = recipient.type == "group" ? kAddGroup : !recipient.contact_id ? kAddUsername : kAddContact;
        QP_CHECK(prefixed(statement.reset(), failed));
        statement.bind(1, campaign_id)
            .bind(2, recipient.contact_id)
            .bind(3, recipient.identifier)
            .bind(4, recipient.type)
            .bind(5, recipient.telegram_chat_id)
            .bind(6, recipient.data);
        QP_CHECK(prefixed(statement.run(), failed));
    }
    return ok();
}

}  // namespace qp::campaigns
