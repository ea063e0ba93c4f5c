/*
 * Asks the update service whether a newer release exists and turns its answer into a status.
 * request_update builds the first address and starts an AsyncCheck, which sends one request per
 * hop: hop_request prepares it, read_hop judges the response, and the check then either asks the
 * next address or calls done. An answer is accepted only after parse_api_response has checked its
 * shape and validate_response its content. status_from_response is a separate last step that
 * expects an answer which has passed both.
 */
#include "update/check.hpp"

#include <set>
#include <utility>

#include "common/json.hpp"
#include "common/url/url.hpp"
#include "http/async_client.hpp"
#include "update/version.hpp"

namespace qp::update {

namespace {

// Covers the whole check with all its redirects, not each request.
constexpr auto kCheckTimeLimit = std::chrono::seconds(15);

// Folds only A to Z and does not depend on the locale, as std::tolower would.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The result is a view into the given text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Drops the parser's error text, since the callers have their own way to answer an unreadable
// body.
std::optional<Json> parse_strict(std::string_view body) {
    auto parsed = parse_without_repeats(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// An absent or null member is fine and leaves out untouched; false means only that the member is
// there with another type.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Appends the trimmed, non-empty lines of the text to the group: "a\r\n\n b" adds "a" and "b".
void add_lines(std::string_view text, std::vector<std::string>& group) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) group.emplace_back(line);
        // The last line has no newline. Without this exit, npos + 1 would wrap to 0, nothing would
        // be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// Splits the setting at commas into trimmed lower-case hosts, skipping empty pieces: "One, ,two"
// gives "one" and "two". An empty setting gives an empty list, with which validate_https_url
// refuses every address.
std::vector<std::string> allowed_hosts(std::string_view setting) {
    std::vector<std::string> hosts;
    while (true) {
        const auto comma = setting.find(',');
        const auto piece = trim(setting.substr(0, comma));
        if (!piece.empty()) hosts.push_back(ascii_lower(std::string(piece)));
        if (comma == std::string_view::npos) break;
        setting.remove_prefix(comma + 1);
    }
    return hosts;
}

// Download links are tied to the host of the compiled page address, independent of the
// configurable hosts that the check itself may contact.
Result<std::vector<std::string>> official_download_hosts() {
    auto page = url::parse(kOfficialDownloadPageUrl);
    if (!page || !page->host || page->host->empty()) return fail("The compiled QuillPoster download page URL is invalid.");
    return std::vector<std::string>{ascii_lower(*page->host)};
}

// The entries of hosts must already be in lower case, as both functions above return them, because
// only the address's host is folded here. A host must equal an entry in full; a subdomain of a
// listed host does not match. The answer is the parsed address written out again, not the text
// passed in.
Result<std::string> validate_https_url(std::string_view address, const std::vector<std::string>& hosts) {
    auto parsed = url::parse(address);
    if (!parsed) return fail(kInvalidUrlText);
    if (parsed->scheme != "https") return fail(kHttpsRequiredText);
    if (!parsed->host || parsed->host->empty()) return fail(kInvalidUrlText);
    const std::string host = ascii_lower(*parsed->host);
    bool allowed = false;
    for (const auto& entry : hosts) allowed = allowed || entry == host;
    if (!allowed) return fail(kUntrustedHostText);
    return parsed->href();
}

Result<UpdateApiResponse> parse_api_response(std::string_view body) {
    auto json = parse_strict(body);
    if (!json || !json->is_object()) return fail(kInvalidResponseText);
    static const std::set<std::string> kKeys = {"ok",    "available", "currentVersion", "latestVersion",
                                                "publishedAt", "notes", "downloadUrl", "message"};
    // A single unknown member refuses the whole answer, so the service cannot add one before this
    // set knows it.
    for (const auto& [key, value] : json->items()) {
        if (!kKeys.contains(key)) return fail(kInvalidResponseText);
    }
    UpdateApiResponse answer;
    // "ok" is the only required member. The others may be missing or null and then stay empty in
    // the answer.
    auto ok_value = json->find("ok");
    if (ok_value == json->end() || !ok_value->is_boolean()) return fail(kInvalidResponseText);
    answer.ok = ok_value->get<bool>();
    if (auto available = json->find("available"); available != json->end() && !available->is_null()) {
        if (!available->is_boolean()) return fail(kInvalidResponseText);
        answer.available = available->get<bool>();
    }
    const bool texts_ok = optional_text(*json, "currentVersion", answer.current_version) &&
                          optional_text(*json, "latestVersion", answer.latest_version) &&
                          optional_text(*json, "publishedAt", answer.published_at) &&
                          optional_text(*json, "notes", answer.notes) &&
                          optional_text(*json, "downloadUrl", answer.download_url) &&
                          optional_text(*json, "message", answer.message);
    if (!texts_ok) return fail(kInvalidResponseText);
    return answer;
}

// Builds the sentence for a status outside 200 to 299 from whatever the body offers. Code "X" and
// message "Y" give "Y (X)"; a body that is not a JSON object, with status 503, gives the standard
// sentence followed by "(503)".
std::string refusal_text(long http_status, std::string_view body) {
    UpdateApiError error;
    if (auto json = parse_strict(body); json && json->is_object()) {
        std::optional<std::string> code;
        std::optional<std::string> message;
        // A member of another type is read as absent rather than refusing the whole object.
        if (optional_text(*json, "code", code)) error.code = code;
        if (optional_text(*json, "message", message)) error.message = message;
    }
    return error.message.value_or("The update service rejected the request.") + " (" +
           error.code.value_or(std::to_string(http_status)) + ")";
}

Result<UpdateApiResponse> validate_response(UpdateApiResponse answer) {
    // With ok false, the service's own message becomes the error and nothing else in the answer is
    // looked at.
    if (!answer.ok) return fail(answer.message.value_or("The update service is unavailable."));
    const auto installed = parse_release_version(kAppVersion);
    if (!installed) return fail("The installed application version is invalid.");
    // If the service repeats the version it was asked about, it must be the installed one;
    // otherwise the answer belongs to another request.
    if (answer.current_version) {
        const auto current = parse_release_version(*answer.current_version);
        if (!current) return fail("The update service returned an invalid current version.");
        if (!(*current == *installed))
            return fail("The update service returned a response for a different application version.");
    }
    std::optional<ReleaseVersion> latest;
    // Parsed even when no update is offered, so a malformed version is refused in either case.
    if (answer.latest_version) {
        latest = parse_release_version(*answer.latest_version);
        if (!latest) return fail("The update service returned an invalid version.");
    }
    // An offered update must name a version strictly above the installed one; an equal or missing
    // one is refused. Without an offer, the latest version is not compared.
    if (answer.available.value_or(false) && (!latest || compare(*latest, *installed) <= 0))
        return fail("The update service returned an invalid available update.");
    if (answer.download_url) {
        const auto hosts = QP_TRY(official_download_hosts());
        QP_TRY(validate_https_url(*answer.download_url, hosts));
    }
    return answer;
}

// Sections are separated by an empty line and sorted by their label: "Added: a\nb\n\nFixed: c"
// puts "a" and "b" in added and "c" in fixed. The labels are case-sensitive, and a section with no
// known label is left out.
UpdateNotes group_notes(std::string_view notes) {
    UpdateNotes grouped;
    while (true) {
        const auto end = notes.find("\n\n");
        const std::string_view section = notes.substr(0, end);
        // 7 is the length of "Added: " and "Fixed: " with the space, and 9 that of "Updated: ", so
        // each substr starts right behind its label.
        if (section.size() >= 7) {
            if (section.starts_with("Added: ")) {
                add_lines(section.substr(7), grouped.added);
            } else if (section.starts_with("Fixed: ")) {
                add_lines(section.substr(7), grouped.fixed);
            } else if (section.size() >= 9 && section.starts_with("Updated: ")) {
                add_lines(section.substr(9), grouped.changed);
            }
        }
        // Leaves before remove_prefix, for the same wrap-around of npos as in add_lines.
        if (end == std::string_view::npos) break;
        notes.remove_prefix(end + 2);
    }
    return grouped;
}

// A missing "available" counts as no update. The texts that the service left out are replaced by
// standard ones, and the download address by the compiled page.
UpdateStatus status_from_response(const UpdateApiResponse& answer, const std::string& last_checked_at,
                                  const std::optional<std::string>& ignored_optional_version) {
    const bool available = answer.available.value_or(false);
    UpdateStatus status;
    status.state = available ? "available" : "up_to_date";
    status.current_version = kAppVersion;
    status.latest_version = answer.latest_version;
    status.update_available = available;
    status.mandatory = false;
    status.ignored = answer.latest_version == ignored_optional_version;
    status.reason = available ? "NEWER_VERSION" : "UP_TO_DATE";
    status.message = answer.message.value_or(available ? "A newer QuillPoster installer is available."
                                                       : "QuillPoster is up to date.");
    status.channel = "stable";
    status.published_at = answer.published_at;
    status.last_checked_at = last_checked_at;
    status.notes = group_notes(answer.notes.value_or(""));
    status.download_page_url = answer.download_url.value_or(kOfficialDownloadPageUrl);
    return status;
}

namespace {

// The first request of a check, or the error that ends the check before anything is sent.
Result<url::Url> first_address(const UpdateEndpoints& endpoints, const std::string& channel) {
    if (channel != "stable")
        return fail("Only the stable update channel is supported by the current website database.");
    QP_TRY(validate_https_url(endpoints.check_url, allowed_hosts(endpoints.allowed_hosts)));
    // Parsed again because validate_https_url returns only text, while the query has to be changed
    // on the parsed address.
    auto endpoint = url::parse(endpoints.check_url);
    if (!endpoint) return fail("The update service URL is invalid.");
    const std::string pair_product = "product=" + url::form_urlencode(kProductName);
    const std::string pair_version = "current_version=" + url::form_urlencode(kAppVersion);
    // A query already in the configured address is kept in front: "a=1" becomes
    // "a=1&product=...&current_version=...". An empty one adds no leading "&".
    endpoint->query = (endpoint->query && !endpoint->query->empty() ? *endpoint->query + "&" : std::string()) +
                      pair_product + "&" + pair_version;
    return std::move(*endpoint);
}

Result<http::Request> hop_request(const url::Url& address, SteadyTime deadline, const Clock& clock) {
    // The cast rounds down, so with less than a millisecond left the check ends here and the
    // client is not given a timeout of zero.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
    if (left <= std::chrono::milliseconds(0)) return fail(std::string(kContactFailedPrefix) + "the time limit passed");
    http::Request request;
    request.method = "GET";
    request.url = address.href();
    request.headers = {{"Accept", "application/json"}};
    // Each hop gets only what is left of the common deadline, and connecting may use up all of it.
    request.timeout = left;
    request.connect_timeout = left;
    request.max_response_bytes = kMaxAnswerBytes;
    // Makes a redirect come back as a response, which read_hop needs in order to check its target.
    request.follow_redirects = false;
    request.fresh_connection = true;
    return request;
}

// What one hop's outcome means: the next address to ask (a redirect that passed the checks), or the end
// of the check.
struct HopOutcome {
    std::optional<url::Url> next;
    // Meaningful only while next is empty; ask does not read it otherwise.
    Result<UpdateApiResponse> result = fail("");
};

// The order of the checks decides the error: a failed transfer first, then a redirect, the
// announced length, the status and finally the body. An oversized error page is thus reported as
// too large, not by its status.
HopOutcome read_hop(const std::expected<http::Response, http::Error>& response, const url::Url& current, int hop,
                    const std::vector<std::string>& hosts) {
    HopOutcome outcome;
    if (!response) {
        if (response.error().kind == http::ErrorKind::too_large) {
            outcome.result = fail(kTooLargeText);
        } else {
            outcome.result = fail(kContactFailedPrefix + response.error().detail);
        }
        return outcome;
    }
    const long status = response->status;
    const auto location = response->header("Location");
    // A 3xx status without a Location header is no redirect here and ends as a refusal at the
    // status check below.
    if (status >= 300 && status < 400 && location) {
        // hop is the number of redirects already followed, starting at 0, so a check sends at most
        // kMaxRedirects + 1 requests.
        if (hop == kMaxRedirects) {
            outcome.result = fail(std::string(kContactFailedPrefix) + "too many redirects");
            return outcome;
        }
        // Redirects are followed here rather than by the client, so that a hop to plain HTTP or to a
        // host off the list is refused before anything is sent to it.
        auto next = url::parse(*location, &current);
        // A relative Location was resolved against the current address, so the checks below see
        // the full target.
        if (!next) {
            outcome.result = fail(kInvalidUrlText);
            return outcome;
        }
        if (auto checked = validate_https_url(next->href(), hosts); !checked) {
            outcome.result = fail(checked.error());
            return outcome;
        }
        outcome.next = std::move(*next);
        return outcome;
    }
    if (const auto length = response->header("Content-Length")) {
        // A body is never longer than the cap here; an announced length beyond it is still refused.
        std::uint64_t declared = 0;
        // A header that is not purely digits is ignored rather than refused.
        bool digits = !length->empty();
        for (char c : *length) {
            digits = digits && c >= '0' && c <= '9';
            // Stops adding digits once the value has passed the cap, so a very long number cannot
            // overflow. If the cap were 100, "12345" would stop at 123, which is already enough to
            // refuse it.
            if (digits && declared <= kMaxAnswerBytes) declared = declared * 10 + static_cast<unsigned>(c - '0');
        }
        if (digits && declared > kMaxAnswerBytes) {
            outcome.result = fail(kTooLargeText);
            return outcome;
        }
    }
    if (status < 200 || status > 299) {
        outcome.result = fail(refusal_text(status, response->body));
        return outcome;
    }
    auto answer = parse_api_response(response->body);
    outcome.result = answer ? validate_response(std::move(*answer)) : Result<UpdateApiResponse>(fail(answer.error()));
    return outcome;
}

// One running check. Each pending request's callback holds a shared pointer to it, which keeps it
// alive between hops without another owner, so it must be created through make_shared. When the
// last callback is released, the check goes with it.
struct AsyncCheck : std::enable_shared_from_this<AsyncCheck> {
    std::shared_ptr<http::AsyncClient> client;
    std::shared_ptr<const Clock> clock;
    std::vector<std::string> hosts;
    SteadyTime deadline;
    std::function<void(Result<UpdateApiResponse>)> done;

    // Each call either starts one request or reports through done, so the chain of hops ends in a
    // single report.
    void ask(url::Url address, int hop) {
        auto request = hop_request(address, deadline, *clock);
        if (!request) {
            done(fail(request.error()));
            return;
        }
        // The callback keeps its own copy of the address, because a relative redirect in the
        // response is resolved against it.
        client->start(std::move(*request), [self = shared_from_this(), address, hop](
                                               std::expected<http::Response, http::Error> response) {
            auto outcome = read_hop(response, address, hop, self->hosts);
            if (outcome.next) {
                self->ask(std::move(*outcome.next), hop + 1);
            } else {
                self->done(std::move(outcome.result));
            }
        });
    }
};

}  // namespace

// done may run before this function returns, when the channel or the address is refused or no time
// is left; otherwise it runs wherever the client calls its callbacks. Callers should not hold a
// lock that done needs.
void request_update(std::shared_ptr<http::AsyncClient> client, std::shared_ptr<const Clock> clock,
                          const UpdateEndpoints& endpoints, const std::string& channel,
                          std::function<void(Result<UpdateApiResponse>)> done) {
    auto first = first_address(endpoints, channel);
    if (!first) {
        done(fail(first.error()));
        return;
    }
    auto check = std::make_shared<AsyncCheck>();
    check->client = std::move(client);
    // The same list that first_address used for the first request now applies to each redirect.
    check->hosts = allowed_hosts(endpoints.allowed_hosts);
    // Must come before the clock is moved into the check on the next line.
    check->deadline = clock->steady_now() + kCheckTimeLimit;
    check->clock = std::move(clock);
    check->done = std::move(done);
    // After this call only the pending callback keeps the check alive.
    check->ask(std::move(*first), 0);
}

}  // namespace qp::update
