/*
 * Hands URLs and local paths to GIO's default handler through one helper, which turns a GError
 * into a failed Status.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>

namespace qp::platform {
namespace {

Status launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok();
    // The message is copied before the error that owns it is freed.
    std::string text = error != nullptr && error->message != nullptr ? error->message : "no program can open it";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
}

}  // namespace

Status GioOpener::open_url(const std::string& url) { return launch(url.c_str()); }

Status GioOpener::open_path(const std::filesystem::path& path) {
    // GIO launches by URI, so the path is converted first; the URI string must live until launch
    // returns.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    Status status = launch(uri);
    g_free(uri);
    return status;
}

}  // namespace qp::platform
