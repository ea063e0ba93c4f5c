// The update check as the operator runs it (manual) or the shell asks for it shortly after start
// (automatic), and the two small commands around the ignored version and the download page.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "http/http_client.hpp"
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

using ClientFactory = std::function<Result<std::shared_ptr<http::Client>>()>;

// The client of one check: its own transfer, the system's roots or the endpoints' bundle alone, and no
// User-Agent of the program's own. TLS verification stays on.
Result<std::shared_ptr<http::Client>> make_update_client(const UpdateEndpoints& endpoints);

// Where this run's checks go, fixed at start-up.
struct UpdateService {
    UpdateEndpoints endpoints;
    // Builds each check's client; make_update_client unless a test puts a loopback transport in.
    ClientFactory client_factory;
    // The time of each check and the age of a stored one.
    std::shared_ptr<const Clock> clock = Clock::real();
};

// Everything one check needs; the shell is used for the notification only.
struct CheckContext {
    const db::Database& database;
    const UpdateRuntime& runtime;
    const UpdateService& service;
    platform::Shell* shell = nullptr;
};

// One check, holding the runtime's check lock throughout; a second caller is refused at once.
Result<UpdateStatus> check_for_updates(const CheckContext& context, bool manual);

Result<UpdateStatus> clear_ignored_update(const db::Database& database);

// Opens the stored download page when it is an https address on the download page's own host, else the
// official page.
Status open_update_download(const db::Database& database, platform::Opener& opener);

}  // namespace qp::update
