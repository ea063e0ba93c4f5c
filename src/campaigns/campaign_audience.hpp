// Who a campaign is for: the operator's audience selection, stored as JSON in `audience_config` beside
// the audience type that says which of its fields count. The whole selection is kept as the page sent
// it, including the fields the chosen type ignores.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace qp::campaigns {

struct CampaignAudience {
    // Type "local_contacts", unless include_all is set.
    std::vector<std::int64_t> contact_ids;
    // Type "tags".
    std::vector<std::int64_t> tag_ids;
    // Local ids of Telegram groups, type "groups".
    std::vector<std::int64_t> group_ids;
    // Type "usernames".
    std::vector<std::string> usernames;
    // Type "local_contacts": every eligible contact, contact_ids ignored.
    bool include_all = false;
    // Type "saved_audience".
    std::optional<std::int64_t> saved_audience_id;

    bool operator==(const CampaignAudience&) const = default;

    static constexpr auto fields() {
        return std::tuple{
            field("contactIds", &CampaignAudience::contact_ids),
            field("tagIds", &CampaignAudience::tag_ids),
            field("groupIds", &CampaignAudience::group_ids),
            field("usernames", &CampaignAudience::usernames),
            field("includeAll", &CampaignAudience::include_all),
            field("savedAudienceId", &CampaignAudience::saved_audience_id),
        };
    }
};

// The keys in field order, which is also the order of the array form.
inline constexpr std::array<std::string_view, 6> kAudienceKeys = {"contactIds", "tagIds",     "groupIds",
                                                                  "usernames",  "includeAll", "savedAudienceId"};

Json to_json(const CampaignAudience& audience);

// As stored: compact, keys in field order.
std::string write_audience(const CampaignAudience& audience);

// A stored selection read back. Missing keys take their defaults and unknown keys are ignored; text
// that does not read as the record (not JSON, a null list, a wrong type anywhere, a key given twice,
// trailing characters) gives the whole selection's defaults, never a part of it.
CampaignAudience read_audience(std::string_view text);

// The array form of a record, [contactIds, tagIds, ...] with missing trailing values, as the object with
// those keys; nothing when the array is longer than the record. Other values come back unchanged.
std::optional<Json> audience_object(const Json& value);

}  // namespace qp::campaigns
