#include "campaigns/campaign_attachment.hpp"

#include <array>
#include <optional>
#include <set>

namespace qp::campaigns {

namespace {

constexpr std::array<std::string CampaignAttachment::*, 4> kMembers = {
    &CampaignAttachment::path, &CampaignAttachment::name, &CampaignAttachment::caption, &CampaignAttachment::media_type};
constexpr std::array<const char*, 4> kKeys = {"path", "name", "caption", "mediaType"};

// One element of a stored manifest, or nothing when it is not an attachment. A known key must hold
// text (null included in the refusal); unknown keys may hold anything.
std::optional<CampaignAttachment> element_from_json(const Json& value) {
    CampaignAttachment attachment;
    if (value.is_array()) {
        if (value.size() > kMembers.size()) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_string()) return std::nullopt;
            attachment.*kMembers[i] = value[i].get<std::string>();
        }
        return attachment;
    }
    if (!value.is_object()) return std::nullopt;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        auto found = value.find(kKeys[i]);
        if (found == value.end()) continue;
        if (!found->is_string()) return std::nullopt;
        attachment.*kMembers[i] = found->get<std::string>();
    }
    return attachment;
}

// Parses the stored text strictly: nlohmann/json keeps the last of two equal keys without a word,
// while a manifest with a key given twice is not a valid manifest at all.
std::optional<Json> parse_without_repeated_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end: open_objects.pop_back(); break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

}  // namespace

Json to_json(const CampaignAttachment& attachment) { return write_record(attachment); }

Json to_json(const std::vector<CampaignAttachment>& attachments) {
    Json list = Json::array();
    for (const auto& attachment : attachments) list.push_back(to_json(attachment));
    return list;
}

std::string write_manifest(const std::vector<CampaignAttachment>& attachments) {
    // The texts came through the strict request parser, so they are valid UTF-8; should one not be,
    // the writer still answers (with U+FFFD) rather than throw.
    return to_json(attachments).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<CampaignAttachment> read_manifest(std::string_view text) {
    auto value = parse_without_repeated_keys(text);
    if (!value || !value->is_array()) return {};
    std::vector<CampaignAttachment> attachments;
    attachments.reserve(value->size());
    for (const auto& element : *value) {
        auto attachment = element_from_json(element);
        if (!attachment) return {};
        attachments.push_back(std::move(*attachment));
    }
    return attachments;
}

}  // namespace qp::campaigns
