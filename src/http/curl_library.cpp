#include "http/curl_library.hpp"

#include <fmt/format.h>

#include <mutex>

#include "common/shared_library.hpp"

namespace qp::http::detail {

namespace {

// The soname of the library the development package links against; a build against another major
// version would not have compiled the declarations the table is typed by.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Loaded {
    CurlLibrary library{};
    std::string error;  // empty when the library serves
};

Loaded open_library() {
    Loaded loaded;
    SharedLibrary library(kCurlLibrary, "the HTTP library");
    auto& l = loaded.library;
    library.resolve("curl_global_init", l.global_init);
    library.resolve("curl_version_info", l.version_info);
    library.resolve("curl_easy_strerror", l.easy_strerror);
    library.resolve("curl_easy_init", l.easy_init);
    library.resolve("curl_easy_cleanup", l.easy_cleanup);
    library.resolve("curl_easy_setopt", l.easy_setopt);
    library.resolve("curl_easy_getinfo", l.easy_getinfo);
    library.resolve("curl_slist_append", l.slist_append);
    library.resolve("curl_slist_free_all", l.slist_free_all);
    library.resolve("curl_multi_init", l.multi_init);
    library.resolve("curl_multi_cleanup", l.multi_cleanup);
    library.resolve("curl_multi_add_handle", l.multi_add_handle);
    library.resolve("curl_multi_remove_handle", l.multi_remove_handle);
    library.resolve("curl_multi_perform", l.multi_perform);
    library.resolve("curl_multi_poll", l.multi_poll);
    library.resolve("curl_multi_wakeup", l.multi_wakeup);
    library.resolve("curl_multi_info_read", l.multi_info_read);
    library.resolve("curl_multi_strerror", l.multi_strerror);
    library.resolve("curl_url", l.url);
    library.resolve("curl_url_cleanup", l.url_cleanup);
    library.resolve("curl_url_dup", l.url_dup);
    library.resolve("curl_url_set", l.url_set);
    library.resolve("curl_url_get", l.url_get);
    library.resolve("curl_free", l.free);
    auto& e = loaded.error;
    e = library.error();
    if (!e.empty()) return loaded;

    // Before any other call, as libcurl requires; once per process.
    if (const auto code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        e = fmt::format("libcurl did not start: {}", l.easy_strerror(code));
        return loaded;
    }
    const auto* version = l.version_info(CURLVERSION_NOW);
    // 7.85 brought the protocol lists by name, which is how plain-text and other schemes are shut out.
    if (version->version_num < 0x075500) {
        e = fmt::format("libcurl {} is too old", version->version);
    } else if ((version->features & CURL_VERSION_SSL) == 0) {
        e = "libcurl was built without TLS";
    }
    return loaded;
}

const Loaded& loaded() {
    // Never destroyed: transfers may still end on other threads while static objects are torn down.
    static const Loaded* once = new Loaded(open_library());
    return *once;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    const auto& state = loaded();
    if (!state.error.empty()) return std::unexpected(state.error);
    return &state.library;
}

const CurlLibrary& curl() { return loaded().library; }

}  // namespace qp::http::detail
