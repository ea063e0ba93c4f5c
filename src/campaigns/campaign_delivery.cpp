// Delivery of one campaign message to one recipient. The operator's Markdown is read before the
// recipient's values go in, so a value always arrives as the plain text it is.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "campaigns/campaign_service.hpp"
#include "campaigns/personalize.hpp"
#include "campaigns/service_inner.hpp"
#include "common/utf8.hpp"

namespace qp::campaigns {

namespace {

// The variant for this recipient among the non-blank ones, in stored order; the message when none is.
const std::string& chosen_text(const Campaign& campaign, std::int64_t recipient_id) {
    std::vector<const std::string*> usable;
    for (const auto& variant : campaign.message_variants) {
        if (!trim_white_space(variant).empty()) usable.push_back(&variant);
    }
    if (usable.empty()) return campaign.message;
    return *usable[static_cast<std::uint64_t>(recipient_id) % usable.size()];
}

}  // namespace

telegram::RecipientResolver::ChatLookup CampaignService::start_chat_lookup(std::int64_t account_id,
                                                                           const PendingRecipient& recipient) const {
    if (recipient.recipient_type == "phone" || recipient.telegram_chat_id) return {};
    return inner_->resolver->start_campaign_chat_lookup(account_id, recipient.recipient_type,
                                                        recipient.recipient_identifier);
}

CampaignService::Delivery CampaignService::deliver(const Campaign& campaign, const PendingRecipient& recipient,
                                                   std::size_t first_part,
                                                   telegram::RecipientResolver::ChatLookup chat_lookup) const {
    Delivery delivery;
    delivery.next_part = first_part;
    if (recipient.recipient_type == "phone") {
        delivery.error = kNoTelegramAddress;
        return delivery;
    }
    std::string chat;
    if (recipient.telegram_chat_id) {
        chat = *recipient.telegram_chat_id;
    } else {
        if (!chat_lookup) chat_lookup = start_chat_lookup(campaign.account_id, recipient);
        auto resolved = chat_lookup();
        if (!resolved) {
            delivery.error = std::move(resolved).error();
            return delivery;
        }
        chat = std::move(*resolved);
    }
    // The files are looked at again before any part goes out: one swapped since the campaign was saved
    // (a link into the data folder, a key file) fails this delivery, and nothing is sent in its place.
    std::vector<std::filesystem::path> files;
    files.reserve(campaign.attachments.size());
    for (const auto& attachment : campaign.attachments) {
        auto file = checked_attachment_file(attachment.path, inner_->database.path().parent_path());
        if (!file) {
            delivery.error = std::string(kAttachmentUnavailableError) + ": " + file.error();
            return delivery;
        }
        files.push_back(std::move(*file));
    }
    const auto& data = recipient.recipient_data;
    if (first_part == 0) {
        const auto& text = chosen_text(campaign, recipient.id);
        const auto masked = mask_placeholders(text, data);
        // Markup TDLib cannot read is no reason to drop the message: it then goes out as plain text.
        auto parsed = inner_->text_sender->parse_campaign_markdown(campaign.account_id, masked.text);
        const auto formatted = parsed ? fill_formatted(*parsed, masked) : plain_formatted(personalize(text, data));
        const auto filled = formatted.value("text", std::string());
        if (!trim_white_space(filled).empty()) {
            auto sent = inner_->text_sender->send_campaign_formatted(campaign.account_id, chat, formatted);
            if (!sent) {
                delivery.error = std::move(sent).error();
                return delivery;
            }
            delivery.last_id = std::move(*sent);
        } else if (campaign.attachments.empty()) {
            // Nothing at all would reach the recipient; that is a failure, not a delivery.
            delivery.error = kMessageEmpty;
            return delivery;
        }
        delivery.next_part = 1;
    }
    for (auto part = std::max<std::size_t>(delivery.next_part, 1); part <= campaign.attachments.size(); ++part) {
        const auto& attachment = campaign.attachments[part - 1];
        auto sent = inner_->sender->send_campaign_attachment(campaign.account_id, chat, files[part - 1].string(),
                                                             personalize(attachment.caption, data),
                                                             attachment.media_type);
        if (!sent) {
            delivery.error = std::move(sent).error();
            return delivery;
        }
        delivery.last_id = std::move(*sent);
        delivery.next_part = part + 1;
    }
    return delivery;
}

}  // namespace qp::campaigns
