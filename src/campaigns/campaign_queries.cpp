/*
 * Reads campaigns, their recipients and their logs from the database, as records or as finished
 * JSON text. Recipients pass one row at a time through for_each_recipient: get_campaign_details
 * collects them, while campaign_details_text appends each straight to its output. Both forms have
 * the same shape but come from separate code, so a change to one needs the same change in the
 * other. For a details answer the campaign, recipients and logs are read one after another, with
 * no transaction around the three reads.
 */
#include "campaigns/campaign_queries.hpp"

#include <string_view>

#include "campaigns/campaign_store.hpp"
#include "campaigns/json_text.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"

namespace qp::campaigns {

namespace {

constexpr const char* kPrepareRecipients = "Unable to prepare campaign recipients: ";
constexpr const char* kLoadRecipients = "Unable to load campaign recipients: ";
constexpr const char* kDecodeRecipients = "Unable to decode campaign recipients: ";
constexpr const char* kPrepareLogs = "Unable to prepare campaign logs: ";
constexpr const char* kLoadLogs = "Unable to load campaign logs: ";
constexpr const char* kDecodeLogs = "Unable to decode campaign logs: ";
constexpr const char* kPrepareList = "Unable to prepare campaign list: ";
constexpr const char* kListFailed = "Unable to list campaigns: ";
constexpr const char* kDecodeList = "Unable to decode campaign list: ";

// for_each_recipient reads these columns by position, 0 to 8, so a column added or moved here must
// be moved there too. recipient_data is used only to find the display name.
constexpr const char* kRecipientSelect =
    "SELECT id, recipient_identifier, recipient_type, recipient_data, status, status_updated_at, error_message, "
    "retry_count, last_attempt_at FROM campaign_recipients WHERE campaign_id = ?1 ORDER BY id";

// Finds the top-level "name" of a snapshot without building the tree: a detail read visits every
// recipient of a campaign, and a tree per row would cost more than the read itself. As when the text is
// parsed whole, a later "name" replaces an earlier one, and text that is not one JSON value has none.
class NameFinder final : public nlohmann::json_sax<Json> {
public:
    // Holds a value only while the latest top-level "name" was a string. It may be set even though
    // the parse fails later, so the result of sax_parse has to be checked first.
    std::optional<std::string> name;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (at_name()) name = value;
        name_next_ = false;
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& value) override {
        // Only keys of the outermost object count: {"contact":{"name":"A"},"name":"B"} gives B,
        // because the first "name" is met at depth 2.
        name_next_ = depth_ == 1 && value == "name";
        return true;
    }
    // Returning false stops the parse and makes sax_parse report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool at_name() const { return name_next_ && depth_ == 1; }
    bool scalar() {
        // A later "name" that is not text clears the earlier one: {"name":"Ann","name":null} ends
        // with no name.
        if (at_name()) name.reset();
        name_next_ = false;
        return true;
    }
    // Arrays count as a level just as objects do, so the "name" in [{"name":"Ann"}] lies at depth
    // 2 and is not taken. The flag is cleared before going deeper, which keeps strings inside the
    // container from being read as the name.
    bool open() {
        if (at_name()) name.reset();
        name_next_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool name_next_ = false;
};

std::string recipient_display_name(std::string_view data, std::string_view identifier) {
    NameFinder finder;
    // The final true asks for strict parsing, so {"name":"Ann"} followed by other text fails and
    // the identifier is shown instead.
    const bool parsed = Json::sax_parse(data.begin(), data.end(), &finder, nlohmann::detail::input_format_t::json, true);
    // Trimming only decides whether the name is blank; a name with spaces around it is returned
    // with them.
    if (parsed && finder.name && !trim_white_space(*finder.name).empty()) return std::move(*finder.name);
    return std::string(identifier);
}

// The keys in to_json's order; the texts between the values are fixed.
void append_recipient(std::string& out, const CampaignRecipient& recipient) {
    // Has to yield the same object as to_json for a recipient, without building a tree for each
    // row. Text values go through append_json_string because they may need escaping; the keys are
    // fixed and do not.
    out += "{\"id\":";
    append_json_int(out, recipient.id);
    out += ",\"recipientIdentifier\":";
    append_json_string(out, recipient.recipient_identifier);
    out += ",\"recipientType\":";
    append_json_string(out, recipient.recipient_type);
    out += ",\"displayName\":";
    append_json_string(out, recipient.display_name);
    out += ",\"status\":";
    append_json_string(out, recipient.status);
    out += ",\"statusUpdatedAt\":";
    append_json_string(out, recipient.status_updated_at);
    out += ",\"errorMessage\":";
    append_json_nullable(out, recipient.error_message);
    out += ",\"retryCount\":";
    append_json_int(out, recipient.retry_count);
    out += ",\"lastAttemptAt\":";
    append_json_nullable(out, recipient.last_attempt_at);
    out.push_back('}');
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The scheduled flag wins when both flags are set, and with neither the campaigns in progress are
// meant. Drafts are in none of the three sets, so list_campaigns does not return them. The result
// is pasted into the SQL, so it must stay a fixed literal; what the operator types is bound as a
// parameter.
const char* status_set(const CampaignQuery& query) {
    if (query.scheduled) return "c.status IN ('scheduled', 'missed')";
    if (query.history) return "c.status IN ('completed', 'partially_completed', 'cancelled', 'failed')";
    return "c.status IN ('queued', 'running', 'paused', 'waiting', 'rate_limited')";
}

}  // namespace

// A missing error or last attempt is written as null, not left out, so the nine keys are there for
// each recipient.
Json to_json(const CampaignRecipient& recipient) {
    return Json{{"id", recipient.id},
                {"recipientIdentifier", recipient.recipient_identifier},
                {"recipientType", recipient.recipient_type},
                {"displayName", recipient.display_name},
                {"status", recipient.status},
                {"statusUpdatedAt", recipient.status_updated_at},
                {"errorMessage", recipient.error_message ? Json(*recipient.error_message) : Json()},
                {"retryCount", recipient.retry_count},
                {"lastAttemptAt", recipient.last_attempt_at ? Json(*recipient.last_attempt_at) : Json()}};
}

Json to_json(const CampaignLog& log) {
    return Json{{"id", log.id},
                {"level", log.level},
                {"event", log.event},
                {"message", log.message},
                {"recipientId", log.recipient_id ? Json(*log.recipient_id) : Json()},
                {"createdAt", log.created_at}};
}

Json to_json(const CampaignDetails& details) {
    Json recipients = Json::array();
    for (const auto& recipient : details.recipients) recipients.push_back(to_json(recipient));
    Json logs = Json::array();
    for (const auto& log : details.logs) logs.push_back(to_json(log));
    return Json{{"campaign", to_json(details.campaign)}, {"recipients", std::move(recipients)}, {"logs", std::move(logs)}};
}

Status for_each_recipient(const db::Database& database, std::int64_t campaign_id, const RecipientVisitor& visit) {
    return for_each_recipient(QP_TRY(database.connect()), campaign_id, visit);
}

Status for_each_recipient(const db::Connection& connection, std::int64_t campaign_id, const RecipientVisitor& visit) {
    auto statement = QP_TRY(prefixed(connection.prepare(kRecipientSelect), kPrepareRecipients));
    statement.bind(1, campaign_id);
    if (statement.bind_error()) return fail(kLoadRecipients + *statement.bind_error());
    // One record is reused for all rows. The visitor sees it only until the next row overwrites
    // it, and must copy whatever it wants to keep, as get_campaign_details does. Each field is
    // assigned for each row, so nothing carries over from the one before.
    CampaignRecipient recipient;
    while (QP_TRY(prefixed(statement.step(), kDecodeRecipients))) {
        recipient.id = statement.int64(0);
        recipient.recipient_identifier = statement.text(1);
        recipient.recipient_type = statement.text(2);
        // The identifier must be set before this line, since it is the fallback name; otherwise a
        // nameless row would show the previous recipient's.
        recipient.display_name = recipient_display_name(statement.text(3), recipient.recipient_identifier);
        recipient.status = statement.text(4);
        recipient.status_updated_at = statement.text(5);
        recipient.error_message = statement.optional_text(6);
        recipient.retry_count = statement.int64(7);
        recipient.last_attempt_at = statement.optional_text(8);
        // A failure from the visitor ends the walk and becomes the result. A campaign without
        // recipients gives no visits and ok.
        QP_CHECK(visit(recipient));
    }
    return ok();
}

// Newest first, by descending id, so the limit cuts off the oldest entries.
Result<std::vector<CampaignLog>> newest_logs(const db::Database& database, std::int64_t campaign_id, int limit) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(connection.prepare("SELECT id, level, event, message, recipient_id, created_at "
                                                        "FROM campaign_logs WHERE campaign_id = ?1 "
                                                        "ORDER BY id DESC LIMIT ?2"),
                                     kPrepareLogs));
    statement.bind(1, campaign_id).bind(2, limit);
    if (statement.bind_error()) return fail(kLoadLogs + *statement.bind_error());
    std::vector<CampaignLog> logs;
    while (QP_TRY(prefixed(statement.step(), kDecodeLogs))) {
        logs.push_back(CampaignLog{statement.int64(0), statement.text(1), statement.text(2), statement.text(3),
                                   statement.optional_int64(4), statement.text(5)});
    }
    return logs;
}

Result<CampaignDetails> get_campaign_details(const db::Database& database, std::int64_t campaign_id) {
    CampaignDetails details;
    details.campaign = QP_TRY(get_campaign(database, campaign_id));
    QP_CHECK(for_each_recipient(database, campaign_id, [&](const CampaignRecipient& recipient) {
        details.recipients.push_back(recipient);
        return ok();
    }));
    details.logs = QP_TRY(newest_logs(database, campaign_id));
    return details;
}

Result<std::string> campaign_details_text(const db::Database& database, std::int64_t campaign_id) {
    const auto campaign = QP_TRY(get_campaign(database, campaign_id));
    std::string out = "{\"campaign\":";
    out += compact(to_json(campaign));
    out += ",\"recipients\":[";
    bool first = true;
    QP_CHECK(for_each_recipient(database, campaign_id, [&](const CampaignRecipient& recipient) {
        // The comma goes before each recipient but the first, so no recipients give [] and two
        // give [{...},{...}] with no trailing comma.
        if (!first) out.push_back(',');
        first = false;
        append_recipient(out, recipient);
        return ok();
    }));
    out += "],\"logs\":";
    Json logs = Json::array();
    for (const auto& log : QP_TRY(newest_logs(database, campaign_id))) logs.push_back(to_json(log));
    out += compact(logs);
    out.push_back('}');
    return out;
}

Result<std::vector<Campaign>> list_campaigns(const db::Database& database, const CampaignQuery& query) {
    // The ids are gathered first, and the block closes the statement and its connection before
    // get_campaign loads the campaigns one by one.
    std::vector<std::int64_t> ids;
    {
        auto connection = QP_TRY(database.connect());
        // An empty search or status switches its filter off. The status only narrows the chosen
        // set: a history query with status "running" finds nothing. Sorting takes the first date
        // present, so a finished campaign that had a scheduled time is placed by that time, not by
        // its completion.
        const std::string sql = std::string("SELECT c.id FROM campaigns c WHERE ") + status_set(query) +
                                " AND (?1 = '' OR c.name LIKE '%' || ?1 || '%') AND (?2 = '' OR c.status = ?2) "
                                "ORDER BY COALESCE(c.scheduled_at, c.completed_at, c.updated_at) DESC";
        auto statement = QP_TRY(prefixed(connection.prepare(sql), kPrepareList));
        // Trimming makes a search of nothing but spaces count as empty.
        statement.bind(1, trim_white_space(query.search)).bind(2, trim_white_space(query.status));
        if (statement.bind_error()) return fail(kListFailed + *statement.bind_error());
        while (QP_TRY(prefixed(statement.step(), kDecodeList))) ids.push_back(statement.int64(0));
    }
    std::vector<Campaign> campaigns;
    campaigns.reserve(ids.size());
    // The order of the ids is kept, and an error on one campaign fails the whole list.
    for (auto id : ids) campaigns.push_back(QP_TRY(get_campaign(database, id)));
    return campaigns;
}

}  // namespace qp::campaigns
