// The message template commands: the nine commands of the templates pages, all run inline on the
// command strand with their own short-lived connections.
#pragma once

#include <vector>

#include "commands/args.hpp"
// The template records carry campaigns::CampaignAttachment, which this header reaches through them.
#include "templates/templates.hpp"

namespace qp::commands {

class Dispatcher;

void register_template_commands(Dispatcher& dispatcher);

// A list of attachments as the page sends it. Each element is an object whose missing keys read as
// empty text and whose unknown keys are ignored, or the array form of the four texts; a value of
// another type is refused with the reader's description, which the caller puts under its key.
Result<std::vector<campaigns::CampaignAttachment>> read_attachments(const Json& value);

// The `input` of create and update: all eight keys are required.
Result<templates::MessageTemplateInput> read_template_input(const Record& record);

// The `query` of list_message_templates: every key may be missing; one that is present must have its
// type (null is not a text).
Result<templates::TemplateQuery> read_template_query(const Record& record);

}  // namespace qp::commands
