/*
 * Decodes an image held in memory through a pixbuf loader and hands the caller its own reference.
 */
#include "platform/gtk_pixbuf.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qp::platform {

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf; this reference keeps it alive after the loader is released.
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace qp::platform
