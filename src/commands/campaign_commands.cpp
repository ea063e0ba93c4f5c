/*
 * Turns the arguments of the page's campaign commands into typed values, calls the campaigns
 * module with them and writes the outcome back as JSON. Lifecycle changes go through
 * state.campaigns, the other commands that need stored data work on state.database, and reading a
 * username file needs neither. The read_ helpers describe a bad field without saying which
 * argument held it; the handler that called them adds the key through args.invalid.
 * register_campaign_commands ties the command names to the handlers and picks the thread mode for
 * each.
 */
#include "commands/campaign_commands.hpp"

#include <fmt/format.h>

#include "campaigns/campaign_creation.hpp"
#include "campaigns/campaign_queries.hpp"
#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_usernames.hpp"
#include "campaigns/recipient_report.hpp"
#include "commands/dispatcher.hpp"
#include "commands/template_commands.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Shared by the length check and the Record in read_audience, so both error texts name the same
// type.
constexpr const char* kAudienceName = "struct CampaignAudience";

using Operation = Result<campaigns::Campaign> (campaigns::CampaignService::*)(std::int64_t) const;

// The four commands that take only the campaign id.
template <Operation operation>
Result<Json> by_id(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    // A call binds tighter than .*, so the parentheses around the member access are needed. The
    // operation is a template argument, which makes each instantiation a plain function that can
    // be registered like the other handlers.
    return campaigns::to_json(QP_TRY((state.campaigns.*operation)(id)));
}

// schedule_campaign and reschedule_campaign are one operation.
Result<Json> schedule_campaign(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    const auto scheduled_at = QP_TRY(args.text("scheduledAt"));
    // The time goes on as the text the page sent; this handler does not parse it.
    return campaigns::to_json(QP_TRY(state.campaigns.schedule(id, scheduled_at)));
}

// Delays are whole seconds that cannot be negative.
Result<std::uint64_t> read_seconds(const Record& record, std::string_view field) {
    const auto value = QP_TRY(record.any(field));
    // The order of the tests matters, because is_number_integer is also true for unsigned values.
    // 30 returns here as 30, while -5 falls through to the next test and is refused as integer
    // `-5`.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        return fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
    }
    // What is left is not an integer: 1.5, the text "30" and null all end here.
    return fail(invalid_type(value, "u64"));
}

// Reads the fields in a fixed order and stops at the first one that fails, so the caller sees one
// error even when several fields are wrong. That error carries no argument key; create_campaign
// adds it.
Result<campaigns::CampaignInput> read_campaign_input(const Json& value) {
    const Record record(value, "struct CampaignInput");
    QP_CHECK(record.expect_object());
    campaigns::CampaignInput input;
    input.name = QP_TRY(record.text("name"));
    input.account_id = QP_TRY(record.i64("accountId"));
    input.audience_type = QP_TRY(record.text("audienceType"));
    // Errors of the nested readers pass through unchanged and so end up under the outer key
    // "input".
    input.audience = QP_TRY(read_audience(QP_TRY(record.any("audience"))));
    input.message = QP_TRY(record.text("message"));
    input.message_variants = QP_TRY(record.text_list("messageVariants"));
    input.attachments = QP_TRY(read_attachments(QP_TRY(record.any("attachments"))));
    input.min_delay_seconds = QP_TRY(read_seconds(record, "minDelaySeconds"));
    input.max_delay_seconds = QP_TRY(read_seconds(record, "maxDelaySeconds"));
    input.notes = QP_TRY(record.text("notes"));
    return input;
}

Result<Json> create_campaign(const state::AppState& state, const Args& args) {
    const auto object = QP_TRY(args.any("input"));
    auto input = read_campaign_input(object);
    // A missing argument has already returned through QP_TRY above; this branch is for one that
    // came but could not be read.
    if (!input) return fail(args.invalid("input", input.error()));
    return campaigns::to_json(QP_TRY(campaigns::create_campaign(state.database, *input)));
}

Result<Json> duplicate_campaign(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    return campaigns::to_json(QP_TRY(campaigns::duplicate_campaign(state.database, id)));
}

Result<Json> delete_campaign(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    // A failure returns here with its own text, so a null answer means the deletion reported
    // success.
    QP_CHECK(campaigns::delete_campaign(state.database, id));
    return Json(nullptr);
}

// Every recipient of a large campaign is tens of megabytes of answer; it is written as text directly.
Result<Json> get_campaign_details(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    return prewritten_json(QP_TRY(campaigns::campaign_details_text(state.database, id)));
}

// Only the keys that were sent are read, and the defaults of CampaignQuery stand for the rest. An
// empty object is therefore a valid query that leaves the four filters untouched.
Result<campaigns::CampaignQuery> read_campaign_query(const Json& value) {
    const Record record(value, "struct CampaignQuery");
    QP_CHECK(record.expect_object());
    // Asks whether the key is there, not whether its type fits: a search sent as a number counts
    // as present and is then refused instead of being ignored.
    const auto present = [&](std::string_view field) { return record.any(field).has_value(); };
    campaigns::CampaignQuery query;
    if (present("search")) query.search = QP_TRY(record.text("search"));
    if (present("status")) query.status = QP_TRY(record.text("status"));
    if (present("history")) query.history = QP_TRY(record.boolean("history"));
    if (present("scheduled")) query.scheduled = QP_TRY(record.boolean("scheduled"));
    return query;
}

Result<Json> list_campaigns(const state::AppState& state, const Args& args) {
    const auto object = QP_TRY(args.any("query"));
    auto query = read_campaign_query(object);
    if (!query) return fail(args.invalid("query", query.error()));
    // Starts as an array rather than a default null, so a query without matches answers [].
    Json list = Json::array();
    for (const auto& campaign : QP_TRY(campaigns::list_campaigns(state.database, *query))) {
        list.push_back(campaigns::to_json(campaign));
    }
    return list;
}

Result<Json> export_campaign_report(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    const auto path = QP_TRY(args.text("path"));
    return Json(QP_TRY(campaigns::export_campaign_report(state.database, id, path)));
}

// Uses no application state: the result goes back to the page and nothing is stored here.
Result<Json> parse_campaign_usernames(const state::AppState&, const Args& args) {
    const auto path = QP_TRY(args.text("path"));
    return Json(QP_TRY(campaigns::parse_username_file(path)));
}

}  // namespace

// Brings both accepted forms to one object through audience_object and reads only that, so the
// field rules below are written once.
Result<campaigns::CampaignAudience> read_audience(const Json& value) {
    // Extra elements have no key to go under, so a longer array is refused here; a shorter one
    // passes this test.
    if (value.is_array() && value.size() > campaigns::kAudienceKeys.size()) {
        return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), kAudienceName,
                                campaigns::kAudienceKeys.size()));
    }
    // Where audience_object gives nothing, a null takes its place and expect_object turns it down,
    // so no separate error path is needed.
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
    // The one field read with an opt_ reader, which is why null is accepted here and not for the
    // others.
    if (present("savedAudienceId")) audience.saved_audience_id = QP_TRY(record.opt_i64("savedAudienceId"));
    return audience;
}

void register_campaign_commands(Dispatcher& dispatcher) {
    // The four instantiations have the same type, so a name paired with the wrong member function
    // still compiles.
    dispatcher.add("start_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::start>);
    dispatcher.add("pause_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::pause>);
    dispatcher.add("resume_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::resume>);
    dispatcher.add("cancel_campaign", Mode::UiThread, by_id<&campaigns::CampaignService::cancel>);
    dispatcher.add("schedule_campaign", Mode::UiThread, schedule_campaign);
    dispatcher.add("reschedule_campaign", Mode::UiThread, schedule_campaign);
    // Creating, deleting and reading a whole campaign can take a second or more on a long list; on the
    // pool the other commands keep answering meanwhile. None of them needs the strand's order: delete's
    // status test is in its own statement, and create answers only after its rows are committed.
    dispatcher.add("create_campaign", Mode::BlockingPool, create_campaign);
    dispatcher.add("duplicate_campaign", Mode::UiThread, duplicate_campaign);
    dispatcher.add("delete_campaign", Mode::BlockingPool, delete_campaign);
    dispatcher.add("get_campaign_details", Mode::BlockingPool, get_campaign_details);
    dispatcher.add("list_campaigns", Mode::UiThread, list_campaigns);
    // This command and the next, which work on a file the page names, also register an error code
    // of their own.
    dispatcher.add("export_campaign_report", Mode::BlockingPool, export_campaign_report,
                   "CAMPAIGN_REPORT_EXPORT_FAILED");
    dispatcher.add("parse_campaign_usernames", Mode::BlockingPool, parse_campaign_usernames,
                   "CAMPAIGN_AUDIENCE_PARSE_FAILED");
}

}  // namespace qp::commands
