#pragma once

// Drawings for tests: a picture with a black stroke on white (or on
// transparency), encoded as this system encodes it.

#include <cstdint>
#include <string>

#include "internal/domain/signatures/drawing.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/png/png.h"

namespace kalvento::domain::signatures::fixtures {

inline png::Image Stroke(std::uint32_t width, std::uint32_t height, bool opaque_background) {
  png::Image img = png::NewImage(width, height);
  for (std::size_t i = 0; i < img.pix.size(); i += 4) {
    if (opaque_background) img.pix[i] = img.pix[i + 1] = img.pix[i + 2] = img.pix[i + 3] = 255;
  }
  // A diagonal of black pixels, one per column of the shorter side.
  for (std::uint32_t k = 0; k < std::min(width, height); ++k) {
    std::uint8_t* px = &img.pix[(std::size_t{k} * width + k) * 4];
    px[0] = px[1] = px[2] = 0;
    px[3] = 255;
  }
  return img;
}

inline std::string Text(const png::Image& img) {
  return encoding::kStdBase64.Encode(png::Encode(img));
}

// A canonical drawing.
inline Drawing Canonical() { return Drawing{Text(Stroke(40, 20, false))}; }

}  // namespace kalvento::domain::signatures::fixtures
