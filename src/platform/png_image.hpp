// PNG reading and writing for the desktop's images (window icon, tray images), through gdk-pixbuf, which
// needs no display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "platform/shell.hpp"

// gdk-pixbuf's own declaration, repeated so that users of this header need not include the library's.
typedef struct _GdkPixbuf GdkPixbuf;

namespace qp::platform {

// Any image gdk-pixbuf reads, converted to straight RGBA.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> encode_png(const Image& image);
// Writes the PNG through a temporary file and a rename, so a reader never sees half an image.
Status write_png(const Image& image, const std::filesystem::path& path);
// A new reference to the decoded image for GTK and libnotify, or null when the bytes are no image.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes);

}  // namespace qp::platform
