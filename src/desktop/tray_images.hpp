// The two tray images: the base image (the application icon, or a generated disc when there is none)
// and the sending image, the base with a green badge and a white mark in its lower right corner.
// The integer arithmetic is fixed exactly, so both images are the same pixels on every machine.
#pragma once

#include "platform/shell.hpp"

namespace qp::desktop {

// 32 x 32, a disc of (37, 147, 214) for every pixel with (c - 16)^2 + (r - 16)^2 <= 195.
platform::Image generated_base_image();

// Copy of base with the badge painted over it; never fails, whatever the size.
platform::Image paint_sending_image(const platform::Image& base);

// The application icon converted to RGBA, or the generated image when the icon cannot be read.
platform::Image default_base_image();

}  // namespace qp::desktop
