// libcurl, opened at the first request instead of linked into the executable. Linked, it maps at start
// the libraries it depends on (a second TLS stack through librtmp and LDAP, Kerberos, SSH, IDN), which an
// idle process that never makes a request does not need. Internal to src/http: the rest of the application
// goes through Client and AsyncClient.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace qp::http::detail {

// The entry points the clients use, resolved from the opened library. The header gives the types only.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_dup) url_dup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
};

// Opens, initialises and checks libcurl at the first call (new enough, with TLS); later calls answer
// at once with the same outcome. The error says why the library cannot serve, for the caller to report.
std::expected<const CurlLibrary*, std::string> curl_library();

// The library a successful curl_library() opened. Only code holding something that library made (a
// handle, a transfer) calls it, so it has been opened by then.
const CurlLibrary& curl();

}  // namespace qp::http::detail
