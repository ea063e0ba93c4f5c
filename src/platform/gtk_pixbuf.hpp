// Images for GTK and libnotify, which take them as GdkPixbuf.
#pragma once

#include <cstdint>
#include <span>

typedef struct _GdkPixbuf GdkPixbuf;

namespace qp::platform {

// A new reference to the decoded image, or null when the bytes are no image.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes);

}  // namespace qp::platform
