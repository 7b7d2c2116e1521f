#pragma once

// Comparing a rendered page with a checked-in reference raster, for the
// document tests that pin their layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pngdecode/pngdecode.h"

namespace kalvento::documents::pdfwriter::fixtures {

// Expects every pixel of the grey page within `tolerance` grey levels of the
// reference PNG at `path` (its red channel); a failure names the worst pixel.
inline void ExpectMatchesReference(const Raster& page, const std::string& path, int tolerance) {
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing reference " << path;
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto reference = pngdecode::Decode(bytes.str());
  ASSERT_TRUE(reference.has_value()) << reference.error().Message();
  ASSERT_EQ(page.width, reference->width);
  ASSERT_EQ(page.height, reference->height);
  int worst = 0;
  int worst_x = 0;
  int worst_y = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const int want = static_cast<unsigned char>(
          reference->rgb[3 * (static_cast<std::size_t>(y) * page.width + x)]);
      const int diff = std::abs(page.At(x, y) - want);
      if (diff > worst) {
        worst = diff;
        worst_x = x;
        worst_y = y;
      }
    }
  }
  EXPECT_LE(worst, tolerance) << "at pixel (" << worst_x << ", " << worst_y << ")";
}

}  // namespace kalvento::documents::pdfwriter::fixtures
