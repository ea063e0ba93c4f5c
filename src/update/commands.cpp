/*
 * Runs an update check from the lock to the stored outcome. check_for_updates takes the runtime's
 * check lock, lets an automatic check end early on a recent stored status, and otherwise gives
 * request_update a callback that builds the status, saves it, updates the required flag, notifies
 * and answers. The lock travels inside that callback, so it outlives the call that took it and is
 * let go just before the answer. The time functions write the stored timestamp and read it back to
 * judge its age.
 */
#include "update/commands.hpp"

#include <chrono>

#include "http/curl_client.hpp"
#include "logging/diagnostic_logger.hpp"
#include "notifications/notifications.hpp"
#include "update/version.hpp"

namespace qp::update {

namespace {

// Accepts exactly count ASCII digits, with no sign or blank. On false, value may be unset or half
// read, so callers use it only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The year test proves only four characters; the length test after it is what makes every
    // fixed index up to 19 valid. Twenty is the shortest form, as in "2024-05-01T10:00:00Z".
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    if (text[at] == '.') {
        // A point needs at least one digit after it; the digits themselves are dropped, since the
        // result is in whole seconds.
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    int offset_seconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int offset_hour, offset_minute;
        // After two good hour digits, at + 3 may still be one past the end, hence the test before
        // the colon is read.
        if (!digits(text, at + 1, 2, offset_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
            return std::nullopt;
        // An offset ahead of UTC is positive and subtracted at the end: 12:00 at "+02:00" gives
        // 7200 and becomes 10:00 UTC.
        offset_seconds = (offset_hour * 60 + offset_minute) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // A leap second (60) is allowed by the format and read as the next second.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // For "1970-01-02T00:00:00+01:00" this is 1 * 86,400 - 3600 = 82,800.
    return static_cast<std::int64_t>(days) * 86'400 + hour * 3600 + minute * 60 + second - offset_seconds;
}

std::string utc_now_text(const Clock& clock) {
    const auto since_epoch = clock.system_now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    auto seconds = nanoseconds / 1'000'000'000;
    auto fraction = nanoseconds % 1'000'000'000;
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1.5 s
    // splits into -1 and -500,000,000, corrected here to -2 and 500,000,000.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    return logging::format_utc_time(seconds, static_cast<std::uint32_t>(fraction));
}

Result<std::optional<UpdateStatus>> should_skip_automatic(const db::Database& database, const Clock& clock) {
    const auto stored = QP_TRY(stored_state(database));
    if (!stored.last_check_at || !stored.last_check_result) return std::optional<UpdateStatus>();
    const auto checked_at = parse_rfc3339_seconds(*stored.last_check_at);
    // An unreadable time is an error, not a reason to check again. A manual check does not come
    // through here, and saving its outcome replaces the stored time.
    if (!checked_at) return fail("The stored software update timestamp is invalid.");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    // A result 86,399 seconds old is still reused; at 86,400 a new check is due.
    if (now - *checked_at >= kReuseSeconds) return std::optional<UpdateStatus>();
    // Parsed here as well because read_status hides an unreadable result behind the initial
    // status.
    const auto parsed = parse_status(*stored.last_check_result);
    if (!parsed) return fail("The stored software update result is invalid.");
    auto current = QP_TRY(read_status(database));
    // The version is taken from parsed: current carries kAppVersion even when read_status has
    // fallen back to the initial status.
    if (parsed->current_version != kAppVersion) return std::optional<UpdateStatus>();
    return std::optional<UpdateStatus>(std::move(current));
}

// A failed request is not an error for done: it becomes a status with state "error", which is
// saved and can be reused by automatic checks like any other. done receives an error when the lock
// is taken or the stored state cannot be used or saved.
void check_for_updates(CheckContext context, bool manual, std::function<void(Result<UpdateStatus>)> done) {
    // Shared with the callback, which lets the lock go right before it answers, so a caller that starts the
    // next check on the answer finds it free.
    auto guard = std::make_shared<std::unique_ptr<UpdateRuntime::CheckGuard>>(context.runtime.try_begin_check());
    if (!*guard) {
        done(fail(kCheckInProgressText));
        return;
    }
    const Clock& clock = *context.service->clock;
    if (!manual) {
        auto reused = should_skip_automatic(context.database, clock);
        if (!reused) {
            guard->reset();
            done(fail(reused.error()));
            return;
        }
        if (*reused) {
            // The callback below does not run for a reused status, so the required flag is set
            // here.
            context.runtime.set_required((*reused)->mandatory);
            guard->reset();
            done(std::move(**reused));
            return;
        }
    }
    auto stored = stored_state(context.database);
    if (!stored) {
        guard->reset();
        done(fail(stored.error()));
        return;
    }
    // Taken before the request, so the stored age counts from the start of the check.
    const std::string checked_at = utc_now_text(clock);
    const auto service = context.service;
    // The lock is held until the outcome has been saved and shown.
    auto finish = [context, manual, guard, done, checked_at, channel = stored->channel,
                   ignored = stored->ignored_optional_version](Result<UpdateApiResponse> answer) {
        UpdateStatus status = answer ? status_from_response(*answer, checked_at, ignored)
                                     : UpdateStatus::failure(channel, checked_at, kCheckFailedCode, answer.error());
        // Saving comes first: if it fails, neither the required flag nor a notification follows.
        if (auto saved = persist_status(context.database, status); !saved) {
            guard->reset();
            done(fail(saved.error()));
            return;
        }
        // A failed check learns nothing about whether an update is required, so the earlier flag
        // stands.
        if (status.state != "error") context.runtime.set_required(status.mandatory);
        if (!manual && status.update_available && !status.ignored && context.shell) {
            const bool required = status.mandatory;
            notifications::show_general(*context.shell, context.database,
                                        required ? "updateNotificationRequiredTitle" : "updateNotificationTitle",
                                        required ? "updateNotificationRequiredBody" : "updateNotificationBody",
                                        {{"version", status.latest_version.value_or("")}});
        }
        guard->reset();
        done(std::move(status));
    };
    if (!service->client) {
        // Going through finish stores this failure and frees the lock as for any failed check.
        finish(fail("Unable to prepare the update check: the HTTP client did not start"));
        return;
    }
    // The callback holds its own copies, except for the shell, a plain pointer that must stay
    // valid until the callback has run.
    request_update(service->client, service->clock, service->endpoints, stored->channel, std::move(finish));
}

Result<std::shared_ptr<http::AsyncClient>> make_update_client(const UpdateEndpoints& endpoints) {
    http::CurlClientOptions options;
    options.ca_bundle = endpoints.ca_file;
    options.user_agent.clear();
    return http::AsyncClient::create(std::move(options));
}

Result<UpdateStatus> clear_ignored_update(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "UPDATE software_update_state SET ignored_optional_version = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = 1");
    if (!statement) return fail("Unable to clear the ignored update: " + statement.error());
    if (auto done = statement->run(); !done) return fail("Unable to clear the ignored update: " + done.error());
    // Read afresh so that the ignored flag is worked out against the emptied column.
    return read_status(database);
}

Status open_update_download(const db::Database& database, platform::Opener& opener) {
    const auto status = QP_TRY(read_status(database));
    const auto hosts = QP_TRY(official_download_hosts());
    // The stored address was checked only for being text when parsed, so it is validated at the
    // moment of use. A refusal leads to the official page, not to an error.
    const auto checked = validate_https_url(status.download_page_url, hosts);
    const std::string address = checked ? *checked : std::string(kOfficialDownloadPageUrl);
    if (auto opened = opener.open_url(address); !opened)
        return fail("Unable to open the QuillPoster download page: " + opened.error());
    return ok();
}

}  // namespace qp::update
