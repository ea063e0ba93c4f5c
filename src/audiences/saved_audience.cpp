/*
 * Creates, reads, changes and deletes saved audiences, and lists the contacts that one selects.
 * Input is validated before a connection is opened, and the rules are stored as JSON text in the
 * audience's row. Creating, updating and marking as favourite each end by reading the audience
 * back through get_saved_audience, so the caller receives the stored values with a fresh match
 * count. The count is worked out from the rules at each read and is never stored. Connections used
 * for a write or a row lookup sit in their own block, so they are gone before the next step opens
 * another.
 */
#include "audiences/saved_audience.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "common/utf8.hpp"
#include "db/audit_log.hpp"

namespace qp::audiences {

namespace {

// load_audience reads these columns by position, 0 to 6, so a change in their order has to be made
// in both places.
constexpr const char* kSelectOne =
    "SELECT id, name, description, rules, is_favourite, created_at, updated_at FROM saved_audiences WHERE id = ?1";
// The parameter is numbered, so a single bind fills all three uses of it. An empty search makes
// the first test true for every row. Favourites come first, then the most recently updated, and
// the name decides only between equal times.
constexpr const char* kSelectIds =
    "SELECT id FROM saved_audiences WHERE ?1 = '' OR name LIKE '%' || ?1 || '%' OR description LIKE '%' || ?1 || "
    "'%' ORDER BY is_favourite DESC, updated_at DESC, name COLLATE NOCASE";
// The favourite flag and both timestamps are not listed, so a new row takes them from the table's
// defaults.
constexpr const char* kInsert = "INSERT INTO saved_audiences (name, description, rules) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdate =
    "UPDATE saved_audiences SET name = ?1, description = ?2, rules = ?3, updated_at = CURRENT_TIMESTAMP WHERE id = ?4";
// Changing the flag also renews updated_at, which moves the audience within its group in the list.
constexpr const char* kSetFavourite =
    "UPDATE saved_audiences SET is_favourite = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2";
constexpr const char* kDelete = "DELETE FROM saved_audiences WHERE id = ?1";

constexpr const char* kLoadFailed = "Unable to load saved audience: ";
constexpr const char* kListPrepareFailed = "Unable to prepare saved audiences: ";
constexpr const char* kListBindFailed = "Unable to list saved audiences: ";
constexpr const char* kListDecodeFailed = "Unable to decode saved audiences: ";
constexpr const char* kCreateFailed = "Unable to create saved audience: ";
constexpr const char* kUpdateFailed = "Unable to update saved audience: ";
constexpr const char* kFavouriteFailed = "Unable to update saved audience favourite: ";
constexpr const char* kDeleteFailed = "Unable to delete saved audience: ";
// These three cover reading the contact rows. A failure while finding the ids carries the prefixes
// of the rule statement instead.
constexpr const char* kContactsPrepareFailed = "Unable to prepare saved audience contacts: ";
constexpr const char* kContactsBindFailed = "Unable to list saved audience contacts: ";
constexpr const char* kContactsDecodeFailed = "Unable to decode saved audience contacts: ";

// The match is exact, letter case included. The empty value, which stands for no condition, is
// refused here and has to be let through by the caller.
bool is_consent_value(std::string_view value) {
    return value == "consented" || value == "opted_out" || value == "unknown";
}

// The name is unique without regard to ASCII letter case; the store says so in its error text.
std::string write_failure(const std::string& error, const char* prefix) {
    // SQLite names the kind of the violated constraint in its message. A match replaces the whole
    // text, prefix included, so the user reads about the taken name and not about a constraint.
    if (error.find("UNIQUE") != std::string::npos) return kNameExists;
    return prefix + error;
}

// Runs a single-row write of one audience; no changed row means there is no such audience.
Status write_one(db::Statement& statement, const db::Connection& connection, const char* prefix) {
    if (auto run = statement.run(); !run) return fail(write_failure(run.error(), prefix));
    // SQLite counts a row that the UPDATE matched even if its values stay the same, so zero means
    // that the id is unknown, not that nothing differed. The count belongs to this connection and
    // must be read before it runs another write.
    if (connection.changes() == 0) return fail(kNotFound);
    return ok();
}

// Compares byte by byte with ASCII capitals taken as small letters: <0, 0 or >0.
int compare_lowered(std::string_view a, std::string_view b) {
    const auto lowered = [](char c) {
        // Bytes are compared unsigned, so those of non-ASCII letters, 128 and up, sort after all
        // ASCII. As plain char they could be negative and would sort first.
        const auto byte = static_cast<unsigned char>(c);
        // Folding down rather than up decides where the characters between the two alphabets go:
        // "_" is 95 and comes before "Z", taken as 122, but would come after it if letters were
        // folded to capitals.
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    };
    const auto length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto left = lowered(a[i]);
        const auto right = lowered(b[i]);
        if (left != right) return left < right ? -1 : 1;
    }
    // Reached when one text begins with the other: "Bob" and "bobby" agree on three bytes, so the
    // shorter "Bob" comes first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Reads the contact rows of one chunk of ids onto the end of the list.
Status append_contact_chunk(const db::Connection& connection, std::span<const std::int64_t> ids,
                            std::vector<SavedAudienceContact>& contacts) {
    // The statement is built anew for each chunk because its number of placeholders follows the
    // number of ids, and the last chunk may be shorter.
    auto statement = connection.prepare(
        "SELECT id, display_name, telegram_username, phone_number, email, company FROM contacts WHERE id IN (" +
        placeholders(ids.size()) + ") ORDER BY display_name COLLATE NOCASE, id");
    if (!statement) return fail(kContactsPrepareFailed + statement.error());
    if (static_cast<std::size_t>(statement->parameter_count()) != ids.size())
        return fail(std::string(kContactsBindFailed) + "the statement does not take one parameter per id");
    // Parameters count from 1 and the ids from 0, so ids[0] goes to parameter 1.
    for (std::size_t i = 0; i < ids.size(); ++i) statement->bind(static_cast<int>(i + 1), ids[i]);
    if (const auto& error = statement->bind_error()) return fail(kContactsBindFailed + *error);
    while (true) {
        auto row = statement->step();
        if (!row) return fail(kContactsDecodeFailed + row.error());
        if (!*row) return ok();
        // The values follow the column order of the SELECT above. Username, phone number and email
        // are read as optional, so a null stays distinct from an empty text up to the JSON.
        contacts.push_back(SavedAudienceContact{statement->int64(0), statement->text(1), statement->optional_text(2),
                                                statement->optional_text(3), statement->optional_text(4),
                                                statement->text(5)});
    }
}

// The audience's row and its rules, without the count: the contact list needs the row only, and working
// out the members a second time just to count them doubled its cost.
Result<SavedAudience> load_audience(const db::Database& database, std::int64_t audience_id) {
    // match_count is not filled in here; get_saved_audience sets it when the count is wanted.
    SavedAudience audience;
    std::string stored_rules;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kSelectOne);
        if (!statement) return fail(kLoadFailed + statement.error());
        statement->bind(1, audience_id);
        auto row = statement->step();
        if (!row) return fail(kLoadFailed + row.error());
        if (!*row) return fail(kNotFound);
        audience.id = statement->int64(0);
        audience.name = statement->text(1);
        audience.description = statement->text(2);
        stored_rules = statement->text(3);
        audience.is_favourite = statement->boolean(4);
        audience.created_at = statement->text(5);
        audience.updated_at = statement->text(6);
    }
    // Rules that cannot be read do not fail the load: the audience then carries the default rules
    // and keeps its name and other fields.
    audience.rules = read_stored_rules(stored_rules);
    return audience;
}

}  // namespace

Json to_json(const SavedAudience& audience) {
    Json json = Json::object();
    json["id"] = audience.id;
    json["name"] = audience.name;
    json["description"] = audience.description;
    // The rules go out as a nested object built from the parsed record, not as the stored text.
    json["rules"] = to_json(audience.rules);
    json["isFavourite"] = audience.is_favourite;
    json["matchCount"] = audience.match_count;
    json["createdAt"] = audience.created_at;
    json["updatedAt"] = audience.updated_at;
    return json;
}

Json to_json(const std::vector<SavedAudience>& audiences) {
    Json json = Json::array();
    for (const auto& audience : audiences) json.push_back(to_json(audience));
    return json;
}

Json to_json(const std::vector<SavedAudienceContact>& contacts) {
    // A missing value is written as an explicit null, so each contact has the same six keys.
    const auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json json = Json::array();
    for (const auto& contact : contacts) {
        Json item = Json::object();
        item["id"] = contact.id;
        item["displayName"] = contact.display_name;
        item["telegramUsername"] = optional(contact.telegram_username);
        item["phoneNumber"] = optional(contact.phone_number);
        item["email"] = optional(contact.email);
        item["company"] = contact.company;
        json.push_back(std::move(item));
    }
    return json;
}

// The checks run in order and the first broken rule is the answer. Nothing is changed here:
// trimming is repeated where the values are bound, so both places must trim alike.
Status validate_input(const SavedAudienceInput& input) {
    const auto name = trim_white_space(input.name);
    // The length is measured after trimming, since that is what gets stored, and in bytes rather
    // than characters: ten letters "é" in UTF-8 take 20.
    if (name.empty() || name.size() > kMaxNameBytes) return fail(kNameInvalid);
    // Counted before trimming: blanks at the end still take room in what was sent.
    if (input.description.size() > kMaxDescriptionBytes) return fail(kDescriptionTooLong);
    const auto& rules = input.rules;
    // An empty consent value sets no condition and passes. The value is checked untrimmed, so "
    // consented" with a leading blank is refused.
    if (!rules.consent_status.empty() && !is_consent_value(rules.consent_status)) return fail(kConsentInvalid);
    // A list exactly at its limit is still accepted. Contact ids must also be positive, and a
    // single zero or negative one refuses the whole input.
    if (rules.tag_ids.size() > kMaxTagIds || rules.country_codes.size() > kMaxCountryCodes ||
        rules.contact_ids.size() > kMaxContactIds ||
        std::ranges::any_of(rules.contact_ids, [](std::int64_t id) { return id <= 0; }))
        return fail(kRuleLimit);
    return ok();
}

Result<SavedAudience> get_saved_audience(const db::Database& database, std::int64_t audience_id) {
    auto audience = QP_TRY(load_audience(database, audience_id));
    // Exclusions are off, so opted-out and suppressed contacts are counted too.
    // list_saved_audience_contacts uses the same setting, which keeps the count and the list in
    // agreement.
    auto ids = QP_TRY(matching_contact_ids(database, audience.rules, /*apply_exclusions=*/false));
    audience.match_count = static_cast<std::int64_t>(ids.size());
    return audience;
}

Result<std::vector<SavedAudience>> list_saved_audiences(const db::Database& database, std::string_view search) {
    // The ids are collected first and their connection is let go, because get_saved_audience opens
    // two of its own for each audience. Three audiences therefore take seven connections, one
    // after another.
    std::vector<std::int64_t> ids;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kSelectIds);
        if (!statement) return fail(kListPrepareFailed + statement.error());
        // A search made of blanks is trimmed to an empty text and so lists every audience.
        statement->bind(1, trim_white_space(search));
        if (const auto& error = statement->bind_error()) return fail(kListBindFailed + *error);
        while (true) {
            auto row = statement->step();
            if (!row) return fail(kListDecodeFailed + row.error());
            if (!*row) break;
            ids.push_back(statement->int64(0));
        }
    }
    std::vector<SavedAudience> audiences;
    audiences.reserve(ids.size());
    // The order of the id statement carries over to the result. The first audience that fails to
    // load ends the listing with its error.
    for (const auto id : ids) audiences.push_back(QP_TRY(get_saved_audience(database, id)));
    return audiences;
}

Result<SavedAudience> create_saved_audience(const db::Database& database, const SavedAudienceInput& input) {
    QP_CHECK(validate_input(input));
    std::int64_t id = 0;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kInsert);
        if (!statement) return fail(kCreateFailed + statement.error());
        statement->bind(1, trim_white_space(input.name))
            .bind(2, trim_white_space(input.description))
            .bind(3, rules_text(input.rules));
        if (auto run = statement->run(); !run) return fail(write_failure(run.error(), kCreateFailed));
        // SQLite keeps the last inserted row id per connection, so it has to be read here, before
        // this connection is given up.
        id = connection.last_insert_rowid();
    }
    // Written only after the insert succeeded, so a refused or duplicate name leaves no entry. The
    // entry names the audience by id alone.
    QP_CHECK(db::AuditLog(database).write("saved_audience_created", Json({{"audienceId", id}}).dump()));
    return get_saved_audience(database, id);
}

// Name, description and rules are replaced together, so a rule missing from the input is cleared
// rather than kept. The favourite flag and the creation time stay untouched.
Result<SavedAudience> update_saved_audience(const db::Database& database, std::int64_t audience_id,
                                            const SavedAudienceInput& input) {
    QP_CHECK(validate_input(input));
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kUpdate);
        if (!statement) return fail(kUpdateFailed + statement.error());
        statement->bind(1, trim_white_space(input.name))
            .bind(2, trim_white_space(input.description))
            .bind(3, rules_text(input.rules))
            .bind(4, audience_id);
        // An id that does not exist and a name already taken both end here, as two different
        // errors, before the read-back.
        QP_CHECK(write_one(*statement, connection, kUpdateFailed));
    }
    return get_saved_audience(database, audience_id);
}

Result<SavedAudience> set_saved_audience_favourite(const db::Database& database, std::int64_t audience_id,
                                                   bool favourite) {
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kSetFavourite);
        if (!statement) return fail(kFavouriteFailed + statement.error());
        statement->bind(1, favourite ? 1 : 0).bind(2, audience_id);
        if (auto run = statement->run(); !run) return fail(kFavouriteFailed + run.error());
        // Setting the flag to the value it already has still counts as a changed row and succeeds;
        // only an unknown id gives the not-found error.
        if (connection.changes() == 0) return fail(kNotFound);
    }
    return get_saved_audience(database, audience_id);
}

Status delete_saved_audience(const db::Database& database, std::int64_t audience_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kDelete);
    if (!statement) return fail(kDeleteFailed + statement.error());
    statement->bind(1, audience_id);
    if (auto run = statement->run(); !run) return fail(kDeleteFailed + run.error());
    // Deleting the same audience a second time changes no row and is answered as not found, not as
    // a success.
    if (connection.changes() == 0) return fail(kNotFound);
    return ok();
}

Result<std::vector<SavedAudienceContact>> list_saved_audience_contacts(const db::Database& database,
                                                                       std::int64_t audience_id) {
    // Only the row and its rules are needed, so this skips the member count of get_saved_audience.
    const auto audience = QP_TRY(load_audience(database, audience_id));
    const auto query = build_rule_query(audience.rules, /*apply_exclusions=*/false);
    // Each chunk's rows stay in a vector of their own until the end: one vector grown row by row would be
    // moved to fresh memory at every growth, a large share of the call for tens of thousands of rows.
    std::vector<std::vector<SavedAudienceContact>> chunks;
    {
        // The rows of each chunk are read on the connection that has just found its ids, while the pages
        // those ids live on are still in its cache, instead of walking the whole table a second time.
        auto connection = QP_TRY(database.connect());
        // The id statement is still open, halfway through its rows, while each chunk's contacts
        // are read by a second statement on the same connection; SQLite allows both at once. A
        // failure in the inner read stops the walk and is returned.
        QP_CHECK(for_each_matching_chunk(connection, query, kContactChunk, [&](std::span<const std::int64_t> ids) {
            // The reference holds for this call only, since the next emplace_back may move the
            // chunks to new memory.
            auto& chunk = chunks.emplace_back();
            chunk.reserve(ids.size());
            return append_contact_chunk(connection, ids, chunk);
        }));
    }
    // Each chunk came sorted on its own; one sort puts the whole list in the same order. Byte order after
    // ASCII lower-casing is what the statement's NOCASE does, so both agree.
    std::vector<SavedAudienceContact*> order;
    // Pointers are taken only after the last chunk has arrived. From here on the chunks must
    // neither grow nor shrink until the rows have been moved out.
    for (auto& chunk : chunks) {
        for (auto& contact : chunk) order.push_back(&contact);
    }
    // Sorting pointers spares moving whole contacts at each swap. The id settles names that differ
    // only in ASCII case: "anna" with id 9 comes after "Anna" with id 4, so the order is the same
    // at every call.
    std::ranges::sort(order, [](const SavedAudienceContact* a, const SavedAudienceContact* b) {
        if (const auto by_name = compare_lowered(a->display_name, b->display_name); by_name != 0) return by_name < 0;
        return a->id < b->id;
    });
    std::vector<SavedAudienceContact> sorted;
    sorted.reserve(order.size());
    // Each contact is moved exactly once, as its pointer stands in the order once. The chunks hold
    // only emptied rows afterwards and must not be read again. Without any match all of these
    // lists are empty, and so is the answer.
    for (auto* contact : order) sorted.push_back(std::move(*contact));
    return sorted;
}

}  // namespace qp::audiences
