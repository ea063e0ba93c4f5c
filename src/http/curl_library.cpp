#include "http/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

namespace qp::http::detail {

namespace {

// The soname of the library the development package links against; a build against another major
// version would not have compiled the declarations the table is typed by.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Loaded {
    CurlLibrary library{};
    std::string error;  // empty when the library serves
};

template <class Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (slot == nullptr && error.empty()) error = fmt::format("{} has no {}", kCurlLibrary, name);
    return slot != nullptr;
}

Loaded open_library() {
    Loaded loaded;
    // Never closed: libcurl and the TLS library under it keep global and per-thread state until exit.
    void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* text = dlerror();
        loaded.error = fmt::format("the HTTP library {} could not be loaded: {}", kCurlLibrary,
                                   text != nullptr ? text : "unknown error");
        return loaded;
    }
    auto& l = loaded.library;
    auto& e = loaded.error;
    resolve(handle, "curl_global_init", l.global_init, e);
    resolve(handle, "curl_version_info", l.version_info, e);
    resolve(handle, "curl_easy_strerror", l.easy_strerror, e);
    resolve(handle, "curl_easy_init", l.easy_init, e);
    resolve(handle, "curl_easy_cleanup", l.easy_cleanup, e);
    resolve(handle, "curl_easy_setopt", l.easy_setopt, e);
    resolve(handle, "curl_easy_getinfo", l.easy_getinfo, e);
    resolve(handle, "curl_slist_append", l.slist_append, e);
    resolve(handle, "curl_slist_free_all", l.slist_free_all, e);
    resolve(handle, "curl_multi_init", l.multi_init, e);
    resolve(handle, "curl_multi_cleanup", l.multi_cleanup, e);
    resolve(handle, "curl_multi_add_handle", l.multi_add_handle, e);
    resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, e);
    resolve(handle, "curl_multi_perform", l.multi_perform, e);
    resolve(handle, "curl_multi_poll", l.multi_poll, e);
    resolve(handle, "curl_multi_wakeup", l.multi_wakeup, e);
    resolve(handle, "curl_multi_info_read", l.multi_info_read, e);
    resolve(handle, "curl_multi_strerror", l.multi_strerror, e);
    resolve(handle, "curl_url", l.url, e);
    resolve(handle, "curl_url_cleanup", l.url_cleanup, e);
    resolve(handle, "curl_url_dup", l.url_dup, e);
    resolve(handle, "curl_url_set", l.url_set, e);
    resolve(handle, "curl_url_get", l.url_get, e);
    resolve(handle, "curl_free", l.free, e);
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
