// The files sent after a message's text, and the attachment manifest that stores them. Campaigns,
// message templates and automatic-reply rules keep exactly the same JSON array in their own
// `attachment_manifest` columns, so a template's list can be copied into a campaign unchanged.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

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

}  // namespace qp::campaigns
