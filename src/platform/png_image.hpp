// PNG reading and writing for the desktop's images (window icon, tray images), through libpng, which needs
// no display and keeps GLib out of a headless process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

// Any PNG (grey, palette, 16-bit, with or without alpha), converted to 8-bit straight RGBA.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> encode_png(const Image& image);
// Writes the PNG through a temporary file and a rename, so a reader never sees half an image.
Status write_png(const Image& image, const std::filesystem::path& path);

}  // namespace qp::platform
