/*
 * Produces the tray's two pictures as RGBA pixels. default_base_image decodes the built-in icon
 * and falls back to a drawn disc; paint_sending_image copies a base image and adds a green badge
 * with a white triangle in the lower right corner. Both drawings go through paint, which guards
 * the end of the buffer.
 */
#include "desktop/tray_images.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/app_icon.hpp"
#include "platform/png_image.hpp"

namespace qp::desktop {
namespace {

using u32 = std::uint32_t;

// Stops at 0, where plain unsigned subtraction would wrap to a huge coordinate.
u32 saturating_sub(u32 a, u32 b) { return a > b ? a - b : 0; }

// Paints one pixel unless its byte offset would run past the end of the buffer; an undersized buffer
// (a base image whose bytes do not match its size) therefore loses pixels instead of crashing.
void paint(platform::Image& image, u32 x, u32 y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Only the buffer's end is checked, so callers must keep x below the width, or the pixel lands
    // on the next row.
    const std::uint64_t offset = (static_cast<std::uint64_t>(y) * image.width + x) * 4;
    if (offset + 4 > image.rgba.size()) return;
    image.rgba[offset] = r;
    image.rgba[offset + 1] = g;
    image.rgba[offset + 2] = b;
    image.rgba[offset + 3] = 255;
}

}  // namespace

platform::Image generated_base_image() {
    platform::Image image;
    image.width = 32;
    image.height = 32;
    image.rgba.assign(32 * 32 * 4, 0);
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) {
            // The limit lies just under 14 squared (196), so the disc reaches 13 pixels from the
            // centre along each axis.
            if ((c - 16) * (c - 16) + (r - 16) * (r - 16) <= 195) paint(image, c, r, 37, 147, 214);
        }
    }
    return image;
}

platform::Image paint_sending_image(const platform::Image& base) {
    platform::Image image = base;
    const u32 w = base.width;
    const u32 h = base.height;
    // For a 32 by 32 icon the diameter is 352 / 20 = 17, the radius 8 and the centre 23, so the
    // badge spans columns 15 to 31.
    const u32 diameter = std::max<u32>(std::min(w, h) * 11 / 20, 8);
    const u32 radius = diameter / 2;
    const u32 cx = saturating_sub(w, radius + 1);
    const u32 cy = saturating_sub(h, radius + 1);

    if (w != 0 && h != 0) {
        // Only the badge's bounding box can hold disc pixels; the 64-bit squares cannot overflow.
        const u32 x_end = std::min<std::uint64_t>(w, static_cast<std::uint64_t>(cx) + radius + 1);
        const u32 y_end = std::min<std::uint64_t>(h, static_cast<std::uint64_t>(cy) + radius + 1);
        const std::int64_t r2 = static_cast<std::int64_t>(radius) * radius;
        for (u32 y = saturating_sub(cy, radius); y < y_end; ++y) {
            for (u32 x = saturating_sub(cx, radius); x < x_end; ++x) {
                const std::int64_t dx = static_cast<std::int64_t>(x) - cx;
                const std::int64_t dy = static_cast<std::int64_t>(y) - cy;
                if (dx * dx + dy * dy <= r2) paint(image, x, y, 34, 197, 94);
            }
        }
    }

    const u32 q = diameter / 4;
    const u32 x0 = saturating_sub(cx, q);
    const u32 x1 = std::min(saturating_sub(w, 1), cx + q);
    if (x1 < x0) return image;
    const u32 hs = x1 - x0 + 1;
    const u32 y0 = saturating_sub(cy, q);
    const u32 y1 = std::min(saturating_sub(h, 1), cy + q);
    const u32 vs = saturating_sub(y1, y0) + 1;
    for (u32 x = x0; x <= x1; ++x) {
        // The triangle grows from left to right. At 32 by 32, x0 is 19 and x1 is 27, so half runs
        // from 0 to 4 and the column height from 1 to 9 pixels.
        const u32 half = ((x - x0) * vs / hs) / 2;
        const u32 bottom = std::min(saturating_sub(h, 1), cy + half);
        for (u32 y = saturating_sub(cy, half); y <= bottom; ++y) paint(image, x, y, 255, 255, 255);
    }
    return image;
}

platform::Image default_base_image() {
    auto decoded = platform::decode_png(platform::app_icon_png_32());
    // A decoded image without width or height is refused like a failed decode.
    if (decoded && decoded->width > 0 && decoded->height > 0) return *decoded;
    return generated_base_image();
}

}  // namespace qp::desktop
