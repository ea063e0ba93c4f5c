// The rules of a saved audience and what they select: one statement over the contacts table, built from
// fixed fragments with every value of the rules bound as a parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::audiences {

struct SavedAudienceRules {
    std::vector<std::int64_t> contact_ids;
    std::vector<std::int64_t> tag_ids;
    std::vector<std::string> country_codes;
    std::optional<bool> has_username;
    std::optional<bool> has_phone;
    std::string consent_status;
};

// The rules as the page and the stored text carry them: all six keys, in their fixed order.
Json to_json(const SavedAudienceRules& rules);
// The stored form: the compact JSON of to_json.
std::string rules_text(const SavedAudienceRules& rules);

// Reads a rules object. A missing key keeps its default and unknown keys are ignored; null is accepted
// for hasUsername and hasPhone only. Anything else of the wrong type is an error whose text describes
// the first offending key.
Result<SavedAudienceRules> rules_from_json(const Json& value);
// Reads a stored rules text. Text that cannot be read as the record (not JSON, a repeated key, a wrong
// type, characters after the closing brace) gives the default rules, which select every contact.
SavedAudienceRules read_stored_rules(std::string_view text);

// n question marks joined by "," for an IN list; empty for zero.
std::string placeholders(std::size_t count);

// The statement that selects the matching contact ids, and its parameters in binding order: contact
// ids, tag ids, country codes, then the consent value.
struct RuleQuery {
    std::string sql;
    std::vector<std::int64_t> integers;  // contact ids, then tag ids
    std::vector<std::string> texts;      // country codes, then the consent value when set
    std::size_t parameter_count() const { return integers.size() + texts.size(); }
};
// With exclusions, opted-out contacts (by flag or consent) and suppressed contacts are left out, the
// explicitly listed ones included.
RuleQuery build_rule_query(const SavedAudienceRules& rules, bool apply_exclusions);

// Runs the rule statement on `connection` and hands its ids, ascending, to `take` in chunks of at most
// `chunk_size` (never an empty one), each as soon as it is read, so that the caller can read the rows of
// a chunk while their pages are still in the connection's cache. The first failure, of the statement or
// of `take`, ends the walk and is the answer.
Status for_each_matching_chunk(const db::Connection& connection, const RuleQuery& query, std::size_t chunk_size,
                               const std::function<Status(std::span<const std::int64_t>)>& take);

// The ids of the matching contacts, ascending and each once. Opens its own connection only after the
// statement is complete, and holds it for this one statement.
Result<std::vector<std::int64_t>> matching_contact_ids(const db::Database& database, const SavedAudienceRules& rules,
                                                       bool apply_exclusions);

}  // namespace qp::audiences
