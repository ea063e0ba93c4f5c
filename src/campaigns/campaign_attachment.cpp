#include "campaigns/campaign_attachment.hpp"

#include <array>
#include <filesystem>
#include <limits>
#include <optional>

#include "campaigns/stored_json.hpp"
#include "db/files.hpp"
#include "platform/data_directory.hpp"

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
    auto value = parse_stored_json(text);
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

Result<std::filesystem::path> checked_attachment_file(const std::filesystem::path& path,
                                                      const std::filesystem::path& data_directory) {
    return db::checked_attachment_file(path, data_directory, platform::home_directory());
}

Status check_attachments(const std::vector<CampaignAttachment>& attachments,
                         const std::filesystem::path& data_directory) {
    if (attachments.size() > kMaxCampaignAttachments) return fail(kAttachmentLimitError);
    std::uint64_t total = 0;
    for (const auto& attachment : attachments) {
        std::error_code error;
        const auto file = checked_attachment_file(attachment.path, data_directory);
        if (!file) return fail(kAttachmentUnavailableError);
        const auto size = std::filesystem::file_size(*file, error);
        if (error) return fail(kAttachmentUnavailableError);
        // Saturating, so that no sum of sizes can wrap round to something small.
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + size;
    }
    if (total > kMaxCampaignAttachmentBytes) return fail(kAttachmentsTooLargeError);
    return ok();
}

}  // namespace qp::campaigns
