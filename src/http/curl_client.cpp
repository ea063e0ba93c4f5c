#include "http/curl_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "http/transfer.hpp"

namespace qp::http {

namespace {

// How long one wait for network activity may last. Cancellation does not depend on it (a cancel wakes
// the wait at once) and libcurl shortens it for its own time-outs; it only bounds a wait in case a
// wake-up were ever lost.
constexpr int kPollLimitMs = 1000;

}  // namespace

Result<std::unique_ptr<CurlClient>> CurlClient::create(CurlClientOptions options) {
    static std::once_flag once;
    static CURLcode init_code = CURLE_OK;
    std::call_once(once, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_code != CURLE_OK) return fail(fmt::format("libcurl did not start: {}", curl_easy_strerror(init_code)));

    const auto* version = curl_version_info(CURLVERSION_NOW);
    // 7.85 brought the protocol lists by name, which is how plain-text and other schemes are shut out.
    if (version->version_num < 0x075500) return fail(fmt::format("libcurl {} is too old", version->version));
    if ((version->features & CURL_VERSION_SSL) == 0) return fail("libcurl was built without TLS");
    if (options.ca_bundle) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(*options.ca_bundle, error)) {
            return fail("The certificate bundle does not exist: " + options.ca_bundle->string());
        }
    }
    return std::unique_ptr<CurlClient>(new CurlClient(std::move(options)));
}

std::expected<Response, Error> CurlClient::send(const Request& request) {
    auto result = perform(request);
    if (!result && options_.logger) {
        const auto& error = result.error();
        // The caller's own text from a refused chunk may quote the body, so it stays out of the log.
        const auto detail = error.kind == ErrorKind::chunk_refused ? std::string() : " (" + error.detail + ")";
        const auto level = error.kind == ErrorKind::cancelled ? "INFO" : "WARN";
        (void)options_.logger->write(level, "http_request_failed",
                                     fmt::format("{} {} failed: {}{}", request.method,
                                                 redacted_url(request.url, request.secrets),
                                                 kind_name(error.kind), detail));
    }
    return result;
}

std::expected<Response, Error> CurlClient::perform(const Request& request) const {
    auto prepared = detail::EasyTransfer::prepare(request, options_);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    auto& transfer = **prepared;
    CURLM* multi = curl_multi_init();
    if (!multi) return detail::failure(ErrorKind::other, "libcurl could not make a transfer");
    // Taken apart in the order libcurl requires, before the transfer's own handle.
    struct Attached {
        CURLM* multi;
        CURL* easy;
        bool added = false;
        ~Attached() {
            if (added) curl_multi_remove_handle(multi, easy);
            curl_multi_cleanup(multi);
        }
    } attached{multi, transfer.easy()};
    if (curl_multi_add_handle(multi, transfer.easy()) != CURLM_OK) {
        return detail::failure(ErrorKind::other, "libcurl could not start the transfer");
    }
    attached.added = true;

    // The transfer runs through the multi interface only so that a cancel from another thread can wake
    // the wait for the network at once (curl_multi_wakeup) instead of at the next progress call.
    {
        auto wake = request.cancel.on_cancel([multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (true) {
            if (request.cancel.cancelled()) return detail::failure(ErrorKind::cancelled, "the request was cancelled");
            auto status = curl_multi_perform(multi, &running);
            if (status == CURLM_OK && running > 0) status = curl_multi_poll(multi, nullptr, 0, kPollLimitMs, nullptr);
            if (status != CURLM_OK) {
                return detail::failure(ErrorKind::other, fmt::format("libcurl failed: {}", curl_multi_strerror(status)));
            }
            if (running == 0) break;
        }
    }

    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy()) code = message->data.result;
    }
    return transfer.finish(code);
}

}  // namespace qp::http
