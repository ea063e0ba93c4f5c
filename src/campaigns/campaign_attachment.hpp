// The files sent after a message's text, and the attachment manifest that stores them. Campaigns,
// message templates and automatic-reply rules keep exactly the same JSON array in their own
// `attachment_manifest` columns, so a template's list can be copied into a campaign unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace qp::campaigns {

struct CampaignAttachment {
    // An absolute local path, as the file chooser returned it; nothing is copied.
    std::string path;
    // Shown only, never sent.
    std::string name;
    // Sent with the file; may hold placeholders. Empty means no caption.
    std::string caption;
    // The kind of file, which decides the kind of Telegram message at delivery.
    std::string media_type;

    bool operator==(const CampaignAttachment&) const = default;

    static constexpr auto fields() {
        return std::tuple{
            field("path", &CampaignAttachment::path),
            field("name", &CampaignAttachment::name),
            field("caption", &CampaignAttachment::caption),
            field("mediaType", &CampaignAttachment::media_type),
        };
    }
};

Json to_json(const CampaignAttachment& attachment);
Json to_json(const std::vector<CampaignAttachment>& attachments);

// The manifest as stored: compact, keys in field order, "[]" for an empty list.
std::string write_manifest(const std::vector<CampaignAttachment>& attachments);

// A stored manifest read back. Text that is not such an array (not JSON, not an array, an element
// that is neither an object nor the array form, a known key whose value is not text, a key given
// twice, trailing characters) reads as the empty list: the whole list, not only the faulty element.
std::vector<CampaignAttachment> read_manifest(std::string_view text);

inline constexpr std::size_t kMaxCampaignAttachments = 10;
// 2 GiB; a total of exactly this passes.
inline constexpr std::uint64_t kMaxCampaignAttachmentBytes = 2'147'483'648ULL;
inline constexpr const char* kAttachmentLimitError = "CAMPAIGN_ATTACHMENT_LIMIT";
inline constexpr const char* kAttachmentUnavailableError = "CAMPAIGN_ATTACHMENT_UNAVAILABLE";
inline constexpr const char* kAttachmentsTooLargeError = "CAMPAIGN_ATTACHMENTS_TOO_LARGE";

// db::checked_attachment_file with the user's home folder: the one rule for campaign, template and
// automatic-reply attachments.
Result<std::filesystem::path> checked_attachment_file(const std::filesystem::path& path,
                                                      const std::filesystem::path& data_directory);

// The check a new campaign's list passes: at most ten entries (counted before any file is looked at),
// each path, exactly as given and with symbolic links followed, a file the rule above accepts, and all
// of them together no larger than kMaxCampaignAttachmentBytes. Names, captions and media types are not
// examined.
Status check_attachments(const std::vector<CampaignAttachment>& attachments,
                         const std::filesystem::path& data_directory);

}  // namespace qp::campaigns
