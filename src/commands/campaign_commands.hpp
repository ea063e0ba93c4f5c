// The campaign commands: the lifecycle (start, pause, resume, cancel, schedule and reschedule, each
// answering the campaign as re-read at its end), creation, duplication and deletion, the detail read and
// the lists, the recipient CSV report and the reading of username audience files. Creation, deletion,
// the detail read, the report and the username files run on the blocking pool (long lists, files); the
// rest run inline on the command strand.
#pragma once

#include "campaigns/campaign_audience.hpp"
#include "commands/args.hpp"

namespace qp::commands {

class Dispatcher;

void register_campaign_commands(Dispatcher& dispatcher);

// An audience selection as the page sends it: an object whose missing keys take their defaults and
// whose unknown keys are ignored, or the array form in field order. A value of the wrong type (null
// included, except for savedAudienceId) is refused with the reader's description, which the caller
// puts under its key.
Result<campaigns::CampaignAudience> read_audience(const Json& value);

}  // namespace qp::commands
