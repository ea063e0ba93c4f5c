// The update check as the operator runs it (manual) or the shell asks for it shortly after start
// (automatic), and the two small commands around the ignored version and the download page.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "http/async_client.hpp"
#include "platform/shell.hpp"
#include "update/check.hpp"
#include "update/status.hpp"
#include "update/update_runtime.hpp"

namespace qp::update {

inline constexpr const char* kCheckInProgressText = "UPDATE_CHECK_IN_PROGRESS";
inline constexpr const char* kCheckFailedCode = "UPDATE_CHECK_FAILED";
inline constexpr std::int64_t kReuseSeconds = 86'400;

// An RFC 3339 time with any offset, as whole Unix seconds; nullopt when the text is not one.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);
// The clock's wall time in UTC with "+00:00", and a fraction only when it is not zero.
std::string utc_now_text(const Clock& clock);

// The stored status an automatic check reuses: one this version recorded less than a day ago (a time in
// the future counts as recent). Nothing when there is no such status.
Result<std::optional<UpdateStatus>> should_skip_automatic(const db::Database& database, const Clock& clock);

// The client of this run's checks: the system's roots or the endpoints' bundle alone, no User-Agent of the
// program's own, TLS verification on. Each check's transfers use fresh connections of their own.
Result<std::shared_ptr<http::AsyncClient>> make_update_client(const UpdateEndpoints& endpoints);

// Where this run's checks go, fixed at start-up.
struct UpdateService {
    UpdateEndpoints endpoints;
    std::shared_ptr<http::AsyncClient> client;
    // The time of each check and the age of a stored one.
    std::shared_ptr<const Clock> clock = Clock::real();
};

// Everything one check needs, held until it ends; the shell is used for the notification only.
struct CheckContext {
    db::Database database;
    UpdateRuntime runtime;
    std::shared_ptr<const UpdateService> service;
    platform::Shell* shell = nullptr;
};

// One check, holding the runtime's check lock until done has run; a second caller is refused at once.
// Returns without waiting for the network: done runs exactly once, here or on the HTTP client's thread.
void check_for_updates(CheckContext context, bool manual, std::function<void(Result<UpdateStatus>)> done);

Result<UpdateStatus> clear_ignored_update(const db::Database& database);

// Opens the stored download page when it is an https address on the download page's own host, else the
// official page.
Status open_update_download(const db::Database& database, platform::Opener& opener);

}  // namespace qp::update
