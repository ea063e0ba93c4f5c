// Reusable message and media templates and their categories. Templates are plain records: nothing
// here sends them; the campaign wizard copies a template's text and attachments into a new campaign.
// Every operation opens its own short-lived connection, so the commands can run inline on the
// command strand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "campaigns/campaign_attachment.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::templates {

struct MessageTemplate {
    std::int64_t id = 0;
    std::string name;
    std::string template_type;  // "message" or "media"
    std::string category;
    std::string description;
    std::string message;  // stored untrimmed
    std::vector<std::string> variables;
    std::vector<campaigns::CampaignAttachment> attachments;
    std::vector<std::string> tags;
    std::string language;
    bool is_favourite = false;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const MessageTemplate& record);
Json to_json(const std::vector<MessageTemplate>& records);

// What the editor sends for a create or an update.
struct MessageTemplateInput {
    std::string name;
    std::string template_type;
    std::string category;
    std::string description;
    std::string message;
    std::vector<campaigns::CampaignAttachment> attachments;
    std::vector<std::string> tags;
    std::string language;
};

// The list filters; empty texts and false mean "all".
struct TemplateQuery {
    std::string search;
    std::string template_type;
    std::string category;
    std::string language;
    bool favourite_only = false;
};

inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::size_t kMaxCategoryBytes = 60;
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::size_t kMaxTagBytes = 40;
inline constexpr std::size_t kMaxTags = 20;
// The answer to a category that is empty or longer than kMaxCategoryBytes, when saved or searched for.
inline constexpr const char* kCategoryInvalid = "TEMPLATE_CATEGORY_INVALID";

// The input rules in their fixed order; the first failure is the answer. The attachment files are
// looked up last, so a list that is too long fails without touching the file system; each must pass
// the attachment rule of campaigns::checked_attachment_file.
Status validate_input(const MessageTemplateInput& input, const std::filesystem::path& data_directory);

// The placeholder names of the message and the captions, without duplicates, in byte order.
std::vector<std::string> extract_variables(std::string_view message,
                                           const std::vector<campaigns::CampaignAttachment>& attachments);

// Trimmed, without empty or over-long tags and without repeats that differ only in ASCII case (the
// first form stays), at most kMaxTags of them.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);

Result<MessageTemplate> create_template(const db::Database& database, const MessageTemplateInput& input);
Result<MessageTemplate> get_template(const db::Database& database, std::int64_t id);
Result<MessageTemplate> update_template(const db::Database& database, std::int64_t id, const MessageTemplateInput& input);
// A new template named "<name> (copy)", validated and audited like any other create.
Result<MessageTemplate> duplicate_template(const db::Database& database, std::int64_t id);
// Sets or clears the flag; setting the flag a template already has still counts as a change.
Result<MessageTemplate> set_favourite(const db::Database& database, std::int64_t id, bool favourite);
Status delete_template(const db::Database& database, std::int64_t id);

// Favourites first, then the most recently changed, then by name; every match, no paging.
Result<std::vector<MessageTemplate>> list_templates(const db::Database& database, const TemplateQuery& query);

// The suggested category names, in name order without regard to ASCII case.
Result<std::vector<std::string>> list_categories(const db::Database& database);
// Adds a name unless one equal to it without regard to ASCII case is listed; answers the whole list.
Result<std::vector<std::string>> create_category(const db::Database& database, std::string_view name);

}  // namespace qp::templates
