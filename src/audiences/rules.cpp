/*
 * Turns the rules of a saved audience into JSON and back, and into one SELECT over the contacts
 * table that yields the matching ids. Stored text goes through read_stored_rules, which parses it
 * strictly and falls back to the default rules, while rules_from_json answers with an error
 * instead. build_rule_query writes the statement and collects its values side by side, so the
 * order of its question marks and the order of its two parameter lists must stay in step.
 * for_each_matching_chunk binds those values and streams the ids, and matching_contact_ids is the
 * same walk gathered into one list.
 */
#include "audiences/rules.hpp"

#include <limits>
#include <set>
#include <utility>

#include "common/utf8.hpp"
#include "contacts/contact_store.hpp"

namespace qp::audiences {

namespace {

// The three prefixes tell which stage of for_each_matching_chunk failed: preparing the statement,
// binding its values or stepping through its rows.
constexpr const char* kPrepareFailed = "Unable to prepare saved audience rules: ";
constexpr const char* kBindFailed = "Unable to apply saved audience rules: ";
constexpr const char* kDecodeFailed = "Unable to decode saved audience matches: ";

// A contact that opted out (by either column) or stands on the suppression list, by id or by one of its
// identifiers in any ASCII letter case, is never sent to.
constexpr const char* kNotOptedOutByFlag = "c.is_opted_out = 0";
constexpr const char* kNotOptedOutByConsent = "c.consent_status <> 'opted_out'";
// A contact without a username or phone number puts nulls into the IN list. A comparison with null
// is not true, so a missing identifier never suppresses a contact by itself.
constexpr const char* kNotSuppressed =
    "NOT EXISTS (SELECT 1 FROM suppression_list s WHERE s.contact_id = c.id OR s.recipient_identifier IN "
    "(c.telegram_user_id, c.telegram_username, c.phone_number) COLLATE NOCASE)";

std::string type_error(std::string_view key, std::string_view expected) {
    return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

// The JSON library keeps negative integers as signed and parsed non-negative ones as unsigned, so
// both kinds are tested. The upper bound matters for the unsigned kind only: 9223372036854775807
// passes, while 9223372036854775808 is refused because converting it to a signed id would wrap to
// a negative number. A fraction such as 1.0 is refused too.
bool is_i64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return true;
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

Result<std::vector<std::int64_t>> read_ids(const Json& value, std::string_view key) {
    if (!value.is_array()) return fail(type_error(key, "a sequence of integers"));
    std::vector<std::int64_t> ids;
    ids.reserve(value.size());
    for (const auto& element : value) {
        // One bad element refuses the whole list, so a filter is never applied with some of its
        // ids quietly missing.
        if (!is_i64(element)) return fail(type_error(key, "a sequence of integers"));
        ids.push_back(element.get<std::int64_t>());
    }
    return ids;
}

Result<std::vector<std::string>> read_texts(const Json& value, std::string_view key) {
    if (!value.is_array()) return fail(type_error(key, "a sequence of strings"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return fail(type_error(key, "a sequence of strings"));
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

Result<std::optional<bool>> read_availability(const Json& value, std::string_view key) {
    // Success holding an empty optional: null means that the rules set no condition, which differs
    // both from false and from an error.
    if (value.is_null()) return std::optional<bool>();
    if (!value.is_boolean()) return fail(type_error(key, "a boolean or null"));
    return std::optional<bool>(value.get<bool>());
}

// Parses the whole text as one JSON value, refusing a key repeated within one object: the value that
// came last would otherwise win without a word.
std::optional<Json> parse_without_repeated_keys(std::string_view text) {
    // One set of seen keys for each object still open, the innermost last. With it
    // {"a":1,"b":{"a":2}} is accepted, since each "a" belongs to another object, while
    // {"a":1,"a":2} is refused.
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default: break;
        }
        // Returning true keeps every parsed value. A repeated key only raises the flag, and the
        // result is refused once parsing has ended.
        return true;
    };
    try {
        // A syntax error comes back as a discarded value, not as an exception. The catch below
        // gives the same empty answer for whatever else is thrown on the way.
        auto value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
        if (value.is_discarded() || repeated) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Bytes outside a to z stay as they are. SQLite's built-in UPPER also changes ASCII letters only,
// so a bound country code and the column it is compared with are folded alike.
std::string ascii_upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// An empty list gives an empty text, which is no valid condition; the callers check for that
// before they use the result.
std::string joined(const std::vector<std::string>& conditions) {
    std::string text;
    for (const auto& condition : conditions) {
        if (!text.empty()) text += " AND ";
        text += condition;
    }
    return text;
}

}  // namespace

Json to_json(const SavedAudienceRules& rules) {
    Json json = Json::object();
    json["contactIds"] = rules.contact_ids;
    json["tagIds"] = rules.tag_ids;
    json["countryCodes"] = rules.country_codes;
    json["hasUsername"] = rules.has_username ? Json(*rules.has_username) : Json(nullptr);
    json["hasPhone"] = rules.has_phone ? Json(*rules.has_phone) : Json(nullptr);
    json["consentStatus"] = rules.consent_status;
    return json;
}

std::string rules_text(const SavedAudienceRules& rules) { return to_json(rules).dump(); }

Result<SavedAudienceRules> rules_from_json(const Json& value) {
    if (!value.is_object()) return fail("invalid type for `rules`, expected a map");
    SavedAudienceRules rules;
    // Gives a null pointer for a missing key, so the matching field below keeps its default.
    const auto find = [&](const char* key) -> const Json* {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    // The keys are read in this fixed order and the first failure returns, so with several bad
    // keys the error names the earliest one here, whatever their order in the input.
    if (const auto* ids = find("contactIds")) rules.contact_ids = QP_TRY(read_ids(*ids, "contactIds"));
    if (const auto* ids = find("tagIds")) rules.tag_ids = QP_TRY(read_ids(*ids, "tagIds"));
    if (const auto* codes = find("countryCodes")) rules.country_codes = QP_TRY(read_texts(*codes, "countryCodes"));
    if (const auto* flag = find("hasUsername")) rules.has_username = QP_TRY(read_availability(*flag, "hasUsername"));
    if (const auto* flag = find("hasPhone")) rules.has_phone = QP_TRY(read_availability(*flag, "hasPhone"));
    if (const auto* consent = find("consentStatus")) {
        if (!consent->is_string()) return fail(type_error("consentStatus", "a string"));
        rules.consent_status = consent->get<std::string>();
    }
    return rules;
}

SavedAudienceRules read_stored_rules(std::string_view text) {
    auto value = parse_without_repeated_keys(text);
    if (!value) return {};
    // One bad field discards the whole record: {"tagIds":[3],"hasPhone":"yes"} gives the default
    // rules, without the tag.
    auto rules = rules_from_json(*value);
    return rules ? std::move(*rules) : SavedAudienceRules{};
}

std::string placeholders(std::size_t count) { return contacts::sql_placeholders(count); }

// For contact ids 7 and 9, tag 3, country "de" and consent "consented", the condition is (id IN
// (?,?) OR (tag IN (?) AND country IN (?) AND consent = ?)). The integers are then 7, 9, 3 and the
// texts "DE", "consented": five values for five question marks.
RuleQuery build_rule_query(const SavedAudienceRules& rules, bool apply_exclusions) {
    RuleQuery query;
    std::vector<std::string> conditions;
    if (apply_exclusions) conditions = {kNotOptedOutByFlag, kNotOptedOutByConsent, kNotSuppressed};

    std::vector<std::string> filters;
    std::vector<std::int64_t> tag_parameters;
    std::vector<std::string> text_parameters;
    if (!rules.tag_ids.empty()) {
        // Written as a list of the tagged ids rather than a correlated EXISTS: the planner then walks the
        // tag index and looks each contact up by id, where EXISTS made it test every contact in the table.
        // Neither id column holds null, so both forms select the same contacts under AND and OR alike.
        filters.push_back("c.id IN (SELECT ct.contact_id FROM contact_tags ct WHERE ct.tag_id IN (" +
                          placeholders(rules.tag_ids.size()) + "))");
        tag_parameters = rules.tag_ids;
    }
    // Blank codes are dropped before the question marks are counted. The codes " de " and "" leave
    // just "DE" with one placeholder, and a list of blanks sets no country condition at all.
    std::vector<std::string> countries;
    for (const auto& code : rules.country_codes) {
        auto trimmed = trim_white_space(code);
        if (!trimmed.empty()) countries.push_back(ascii_upper(std::move(trimmed)));
    }
    if (!countries.empty()) {
        filters.push_back("UPPER(COALESCE(c.country_code, '')) IN (" + placeholders(countries.size()) + ")");
        text_parameters = std::move(countries);
    }
    if (rules.has_username) {
        filters.push_back(*rules.has_username ? "COALESCE(c.telegram_username, '') <> ''"
                                              : "COALESCE(c.telegram_username, '') = ''");
    }
    if (rules.has_phone) {
        filters.push_back(*rules.has_phone ? "COALESCE(c.phone_number, '') <> ''" : "COALESCE(c.phone_number, '') = ''");
    }
    auto consent = trim_white_space(rules.consent_status);
    if (!consent.empty()) {
        filters.push_back("c.consent_status = ?");
        text_parameters.push_back(std::move(consent));
    }

    if (!rules.contact_ids.empty()) {
        // The listed contacts are added to those that satisfy every filter.
        auto by_id = "c.id IN (" + placeholders(rules.contact_ids.size()) + ")";
        // The outer parentheses are needed because AND binds tighter than OR: without them the
        // exclusions would cover the listed ids only, and contacts found by the filters would
        // escape them.
        conditions.push_back(filters.empty() ? by_id : "(" + by_id + " OR (" + joined(filters) + "))");
    } else {
        conditions.insert(conditions.end(), filters.begin(), filters.end());
    }

    // The constant 1 keeps the WHERE clause valid when there is neither a filter nor an exclusion,
    // and then every contact is selected.
    query.sql = "SELECT c.id FROM contacts c WHERE " + (conditions.empty() ? std::string("1") : joined(conditions)) +
                " ORDER BY c.id";
    // Contact ids go first because their placeholders stand to the left of those of the filters. A
    // new filter with a parameter has to keep all integers ahead of all texts in the statement as
    // well.
    query.integers = rules.contact_ids;
    query.integers.insert(query.integers.end(), tag_parameters.begin(), tag_parameters.end());
    query.texts = std::move(text_parameters);
    return query;
}

// With a chunk size of 2, five ids arrive as 2, 2 and 1; four arrive as 2 and 2, and the end of
// the rows then finds an empty buffer and makes no further call. The chunk size must be at least
// 1.
Status for_each_matching_chunk(const db::Connection& connection, const RuleQuery& query, std::size_t chunk_size,
                               const std::function<Status(std::span<const std::int64_t>)>& take) {
    auto statement = connection.prepare(query.sql);
    if (!statement) return fail(kPrepareFailed + statement.error());
    // Compares the placeholders in the statement with the collected values, so a filter that adds
    // one without the other fails here, before anything is bound.
    if (static_cast<std::size_t>(statement->parameter_count()) != query.parameter_count()) {
        return fail(kBindFailed + std::string("the statement takes ") + std::to_string(statement->parameter_count()) +
                    " parameters, " + std::to_string(query.parameter_count()) + " were given");
    }
    int index = 1;
    for (const auto value : query.integers) statement->bind(index++, value);
    for (const auto& value : query.texts) statement->bind(index++, value);
    if (const auto& error = statement->bind_error()) return fail(kBindFailed + *error);

    std::vector<std::int64_t> ids;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(kDecodeFailed + row.error());
        if (*row) ids.push_back(statement->int64(0));
        if (ids.size() == chunk_size || (!*row && !ids.empty())) {
            // The span points into the buffer that is cleared right after, so the receiver must
            // copy whatever it wants to keep.
            QP_CHECK(take(ids));
            ids.clear();
        }
        if (!*row) return ok();
    }
}

Result<std::vector<std::int64_t>> matching_contact_ids(const db::Database& database, const SavedAudienceRules& rules,
                                                       bool apply_exclusions) {
    const auto query = build_rule_query(rules, apply_exclusions);
    auto connection = QP_TRY(database.connect());
    std::vector<std::int64_t> ids;
    // The list never grows to the largest possible size, so all ids are handed over in a single
    // chunk after the last row, and no chunk at all comes when nothing matches.
    QP_CHECK(for_each_matching_chunk(connection, query, std::numeric_limits<std::size_t>::max(),
                                     [&](std::span<const std::int64_t> chunk) {
                                         ids.insert(ids.end(), chunk.begin(), chunk.end());
                                         return ok();
                                     }));
    return ids;
}

}  // namespace qp::audiences
