// Saved audiences: named rule sets kept in `saved_audiences`. An audience stores rules, never members;
// every read works its members out again from the contacts table, so counts and lists are always current.
// Every operation opens the connections it needs and answers one plain error text on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiences/rules.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::audiences {

inline constexpr const char* kNameInvalid = "SAVED_AUDIENCE_NAME_INVALID";
inline constexpr const char* kDescriptionTooLong = "SAVED_AUDIENCE_DESCRIPTION_TOO_LONG";
inline constexpr const char* kConsentInvalid = "SAVED_AUDIENCE_CONSENT_INVALID";
inline constexpr const char* kRuleLimit = "SAVED_AUDIENCE_RULE_LIMIT";
inline constexpr const char* kNameExists = "SAVED_AUDIENCE_NAME_EXISTS";
inline constexpr const char* kNotFound = "SAVED_AUDIENCE_NOT_FOUND";

// Limits, in UTF-8 bytes and entries.
inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::size_t kMaxDescriptionBytes = 500;
inline constexpr std::size_t kMaxTagIds = 100;
inline constexpr std::size_t kMaxCountryCodes = 100;
inline constexpr std::size_t kMaxContactIds = 10'000;

struct SavedAudience {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    SavedAudienceRules rules;
    bool is_favourite = false;
    std::int64_t match_count = 0;  // without the campaign exclusions
    std::string created_at;
    std::string updated_at;
};

struct SavedAudienceInput {
    std::string name;
    std::string description;
    SavedAudienceRules rules;
};

struct SavedAudienceContact {
    std::int64_t id = 0;
    std::string display_name;
    std::optional<std::string> telegram_username;
    std::optional<std::string> phone_number;
    std::optional<std::string> email;
    std::string company;
};

Json to_json(const SavedAudience& audience);
Json to_json(const std::vector<SavedAudience>& audiences);
Json to_json(const std::vector<SavedAudienceContact>& contacts);

// The first failing check, in a fixed order: name, description, consent, rule limits.
Status validate_input(const SavedAudienceInput& input);

Result<SavedAudience> get_saved_audience(const db::Database& database, std::int64_t audience_id);
// Favourites first, then the most recently updated, then by name. The trimmed search matches within the
// name or the description through LIKE, so "%" and "_" in it act as wildcards.
Result<std::vector<SavedAudience>> list_saved_audiences(const db::Database& database, std::string_view search);
// Writes "saved_audience_created". A failed audit write is the answer, while the new audience stays.
Result<SavedAudience> create_saved_audience(const db::Database& database, const SavedAudienceInput& input);
Result<SavedAudience> update_saved_audience(const db::Database& database, std::int64_t audience_id,
                                            const SavedAudienceInput& input);
Result<SavedAudience> set_saved_audience_favourite(const db::Database& database, std::int64_t audience_id,
                                                   bool favourite);
Status delete_saved_audience(const db::Database& database, std::int64_t audience_id);
// Every contact the audience selects now, opted-out and suppressed ones included, by display name (ASCII
// letter case aside, then byte order) and id.
Result<std::vector<SavedAudienceContact>> list_saved_audience_contacts(const db::Database& database,
                                                                       std::int64_t audience_id);

// Contact rows are read this many ids per statement.
inline constexpr std::size_t kContactChunk = 500;

}  // namespace qp::audiences
