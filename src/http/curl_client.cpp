#include "http/curl_client.hpp"

#include <fmt/format.h>

#include "http/curl_library.hpp"
#include "http/transfer.hpp"

namespace qp::http {

Result<std::unique_ptr<CurlClient>> CurlClient::create(CurlClientOptions options) {
    // libcurl itself is opened and checked by the first request, not here: a client made at start-up
    // must not map the HTTP stack into a process that may never send anything.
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
    if (!result) detail::log_failure(options_, request, result.error());
    return result;
}

std::expected<Response, Error> CurlClient::perform(const Request& request) const {
    auto prepared = detail::EasyTransfer::prepare(request, options_);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    auto& transfer = **prepared;
    const auto& api = detail::curl();
    CURLM* multi = api.multi_init();
    if (!multi) return detail::failure(ErrorKind::other, "libcurl could not make a transfer");
    // Taken apart in the order libcurl requires, before the transfer's own handle.
    struct Attached {
        const detail::CurlLibrary& api;
        CURLM* multi;
        CURL* easy;
        bool added = false;
        ~Attached() {
            if (added) api.multi_remove_handle(multi, easy);
            api.multi_cleanup(multi);
        }
    } attached{api, multi, transfer.easy()};
    if (api.multi_add_handle(multi, transfer.easy()) != CURLM_OK) {
        return detail::failure(ErrorKind::other, "libcurl could not start the transfer");
    }
    attached.added = true;

    // The transfer runs through the multi interface only so that a cancel from another thread can wake
    // the wait for the network at once (curl_multi_wakeup) instead of at the next progress call.
    {
        auto wake = request.cancel.on_cancel([&api, multi] { api.multi_wakeup(multi); });
        int running = 1;
        while (true) {
            if (request.cancel.cancelled()) return detail::failure(ErrorKind::cancelled, "the request was cancelled");
            auto status = api.multi_perform(multi, &running);
            if (status == CURLM_OK && running > 0) status = api.multi_poll(multi, nullptr, 0, detail::kPollLimitMs, nullptr);
            if (status != CURLM_OK) {
                return detail::failure(ErrorKind::other, fmt::format("libcurl failed: {}", api.multi_strerror(status)));
            }
            if (running == 0) break;
        }
    }

    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = api.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy()) code = message->data.result;
    }
    return transfer.finish(code);
}

}  // namespace qp::http
