#include "commands/campaign_commands.hpp"

#include <fmt/format.h>

#include "campaigns/campaign_service.hpp"
#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr const char* kAudienceName = "struct CampaignAudience";

using Operation = Result<campaigns::Campaign> (campaigns::CampaignService::*)(std::int64_t) const;

// The four commands that take only the campaign id.
template <Operation operation>
Result<Json> by_id(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    return campaigns::to_json(QP_TRY((state.campaigns.*operation)(id)));
}

// schedule_campaign and reschedule_campaign are one operation.
Result<Json> schedule_campaign(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    const auto scheduled_at = QP_TRY(args.text("scheduledAt"));
    return campaigns::to_json(QP_TRY(state.campaigns.schedule(id, scheduled_at)));
}

}  // namespace

Result<campaigns::CampaignAudience> read_audience(const Json& value) {
    if (value.is_array() && value.size() > campaigns::kAudienceKeys.size()) {
        return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), kAudienceName,
                                campaigns::kAudienceKeys.size()));
    }
    const auto object = campaigns::audience_object(value).value_or(Json());
    const Record record(object, kAudienceName);
    QP_CHECK(record.expect_object());
    const auto present = [&](std::string_view field) { return record.any(field).has_value(); };
    campaigns::CampaignAudience audience;
    if (present("contactIds")) audience.contact_ids = QP_TRY(record.i64_list("contactIds"));
    if (present("tagIds")) audience.tag_ids = QP_TRY(record.i64_list("tagIds"));
    if (present("groupIds")) audience.group_ids = QP_TRY(record.i64_list("groupIds"));
    if (present("usernames")) audience.usernames = QP_TRY(record.text_list("usernames"));
    if (present("includeAll")) audience.include_all = QP_TRY(record.boolean("includeAll"));
    if (present("savedAudienceId")) audience.saved_audience_id = QP_TRY(record.opt_i64("savedAudienceId"));
    return audience;
}

void register_campaign_commands(Dispatcher& dispatcher) {
    dispatcher.add("start_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::start>);
    dispatcher.add("pause_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::pause>);
    dispatcher.add("resume_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::resume>);
    dispatcher.add("cancel_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::cancel>);
    dispatcher.add("schedule_campaign", Mode::UiThread, schedule_campaign);
    dispatcher.add("reschedule_campaign", Mode::UiThread, schedule_campaign);
}

}  // namespace qp::commands
