/*
 * Turns an audience selection into its stored JSON text and back. Reading is a chain:
 * parse_stored_json gives a value, audience_object gives the array form its keys, and
 * audience_from type-checks the known keys. A failure at any link yields a default selection.
 */
#include "campaigns/campaign_audience.hpp"

#include <cstdint>
#include <limits>

#include "campaigns/stored_json.hpp"

namespace qp::campaigns {

namespace {

std::optional<std::int64_t> integer_of(const Json& value) {
    // Tested first because is_number_integer also holds for unsigned values: 9223372036854775808,
    // one above the int64 maximum, is refused here instead of turning negative. A float such as
    // 3.0 passes neither test and is refused too.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// On false, ids may already hold the elements before the faulty one; audience_from then drops the
// whole audience.
bool read_ids(const Json& value, std::vector<std::int64_t>& ids) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        auto id = integer_of(element);
        if (!id) return false;
        ids.push_back(*id);
    }
    return true;
}

bool read_texts(const Json& value, std::vector<std::string>& texts) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
        texts.push_back(element.get<std::string>());
    }
    return true;
}

// Every known key that is there must hold its type; only savedAudienceId may be null.
std::optional<CampaignAudience> audience_from(const Json& object) {
    CampaignAudience audience;
    const auto present = [&](std::string_view key) -> const Json* {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    if (auto value = present("contactIds"); value && !read_ids(*value, audience.contact_ids)) return std::nullopt;
    if (auto value = present("tagIds"); value && !read_ids(*value, audience.tag_ids)) return std::nullopt;
    if (auto value = present("groupIds"); value && !read_ids(*value, audience.group_ids)) return std::nullopt;
    if (auto value = present("usernames"); value && !read_texts(*value, audience.usernames)) return std::nullopt;
    if (auto value = present("includeAll")) {
        if (!value->is_boolean()) return std::nullopt;
        audience.include_all = value->get<bool>();
    }
    if (auto value = present("savedAudienceId"); value && !value->is_null()) {
        audience.saved_audience_id = integer_of(*value);
        // Without this test a value of the wrong type would look like no saved audience.
        if (!audience.saved_audience_id) return std::nullopt;
    }
    return audience;
}

}  // namespace

Json to_json(const CampaignAudience& audience) { return write_record(audience); }

std::string write_audience(const CampaignAudience& audience) {
    return to_json(audience).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// As an example, [[1,2],[5]] becomes {"contactIds":[1,2],"tagIds":[5]}, and an empty array becomes
// an empty object.
std::optional<Json> audience_object(const Json& value) {
    if (!value.is_array()) return value;
    // Keeps the index into kAudienceKeys below within its six entries.
    if (value.size() > kAudienceKeys.size()) return std::nullopt;
    Json object = Json::object();
    for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kAudienceKeys[i])] = value[i];
    return object;
}

CampaignAudience read_audience(std::string_view text) {
    auto value = parse_stored_json(text);
    if (!value) return {};
    auto object = audience_object(*value);
    // audience_object hands a bare number or string back unchanged, so the type is checked before
    // any key is looked up.
    if (!object || !object->is_object()) return {};
    return audience_from(*object).value_or(CampaignAudience{});
}

}  // namespace qp::campaigns
