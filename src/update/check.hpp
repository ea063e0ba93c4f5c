// One update check: the HTTPS request to the vendor's update service, and the strict reading of its answer
// into an update status. Nothing here downloads or runs anything; the most the program does with an
// answer is name the newer version and open the download page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "http/http_client.hpp"
#include "update/status.hpp"

namespace qp::http {
class AsyncClient;
}

namespace qp::update {

// The production endpoint, on the host of the download page.
inline constexpr const char* kUpdateCheckUrl = "https://quillpost.app/api/update/check";
// The hosts the endpoint and each redirect may name: the vendor's site and download host, the code-hosting
// site and its two release-asset hosts.
inline constexpr const char* kAllowedUpdateHosts =
    "quillpost.app,download.quillpost.app,github.com,objects.githubusercontent.com,"
    "release-assets.githubusercontent.com";
inline constexpr const char* kProductName = "QuillPoster";
inline constexpr std::size_t kMaxAnswerBytes = 262'144;
inline constexpr int kMaxRedirects = 3;

// Where the check goes. Fixed at start-up: the production values unless a test build replaces them; no
// command, setting or page field changes them.
struct UpdateEndpoints {
    std::string check_url = kUpdateCheckUrl;
    std::string allowed_hosts = kAllowedUpdateHosts;
    // Certificates the update client trusts instead of the system's roots.
    std::optional<std::filesystem::path> ca_file;
};

inline constexpr const char* kInvalidUrlText = "The update service returned an invalid URL.";
inline constexpr const char* kHttpsRequiredText = "The update service URL must use HTTPS.";
inline constexpr const char* kUntrustedHostText = "The update service returned an untrusted download host.";
inline constexpr const char* kTooLargeText = "The update service response is too large.";
inline constexpr const char* kInvalidResponseText = "The update service returned an invalid response.";
inline constexpr const char* kContactFailedPrefix = "Unable to contact the update service: ";

// The comma-separated host list, trimmed, lower-cased (ASCII), without empty entries, in order.
std::vector<std::string> allowed_hosts(std::string_view setting);
// The download page's host, the only one accepted for a download link.
Result<std::vector<std::string>> official_download_hosts();
// The URL normalized, if it parses, is https and names one of hosts exactly.
Result<std::string> validate_https_url(std::string_view url, const std::vector<std::string>& hosts);

struct UpdateApiResponse {
    bool ok = false;
    std::optional<bool> available;
    std::optional<std::string> current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> published_at;
    std::optional<std::string> notes;
    std::optional<std::string> download_url;
    std::optional<std::string> message;
};

struct UpdateApiError {
    std::optional<std::string> code;
    std::optional<std::string> message;
};

// The eight keys only, each of its type, none twice, nothing but white space after the object.
Result<UpdateApiResponse> parse_api_response(std::string_view body);
// The text of a refused request: the service's message (or the default), a blank and its code (or the
// HTTP status) in parentheses.
std::string refusal_text(long http_status, std::string_view body);

Result<UpdateApiResponse> validate_response(UpdateApiResponse answer);

// Sections split at blank lines and sorted by their "Added: ", "Fixed: " and "Updated: " prefixes.
UpdateNotes group_notes(std::string_view notes);

UpdateStatus status_from_response(const UpdateApiResponse& answer, const std::string& last_checked_at,
                                  const std::optional<std::string>& ignored_optional_version);

// Asks the service, following at most three redirects, each checked against the allow-list before it is
// requested, all within 15 seconds measured on clock. Returns at once: done runs exactly once, on the
// client's thread (or here, when the check ends before anything is sent). No thread waits for the network.
void request_update(std::shared_ptr<http::AsyncClient> client, std::shared_ptr<const Clock> clock,
                          const UpdateEndpoints& endpoints, const std::string& channel,
                          std::function<void(Result<UpdateApiResponse>)> done);

}  // namespace qp::update
