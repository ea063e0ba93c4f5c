// The application's own icon, carried inside the executable (the sources are under assets/).
#pragma once

#include <cstdint>
#include <span>

namespace qp::platform {

std::span<const std::uint8_t> app_icon_png_32();
std::span<const std::uint8_t> app_icon_png_128();

}  // namespace qp::platform
