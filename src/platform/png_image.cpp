#include "platform/png_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>

namespace qp::platform {
namespace {

std::string take_message(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error)) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail(take_message(error, "unreadable image"));
    }
    if (!gdk_pixbuf_loader_close(loader, &error)) {
        g_object_unref(loader);
        return fail(take_message(error, "unreadable image"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
        g_object_unref(loader);
        return fail("unreadable image");
    }
    // Bring every source (with or without alpha) to 8-bit RGBA first; rows of a pixbuf may be padded.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(loader);
    if (rgba == nullptr) return fail("unreadable image");

    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                    pixels + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(image.width) * 4);
    }
    g_object_unref(rgba);
    return image;
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return fail("image buffer does not match its size");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return fail(take_message(error, "PNG encoding failed"));
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer),
                                    reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

Status write_png(const Image& image, const std::filesystem::path& path) {
    auto bytes = QP_TRY(encode_png(image));
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return fail("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return fail(error.message());
    return ok();
}

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace qp::platform
